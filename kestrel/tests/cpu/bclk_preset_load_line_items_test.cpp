// BCLK, the customized-ratio and preset items, and the load-line and power-phase options: the
// variable bytes they read and write, the regulator registers they program (no item touches the
// clock generator), and the global lock the load-line items hold around every regulator sequence
// (the firmware drives the same regulator at run time).
#include "kestrel/cpu/bclk_preset_load_line_items.h"

#include "board/devices/smbus/clock_generator.h"
#include "kestrel/tests/cpu/tuning_fixture.h"
#include "regs/vr_regs.h"

using namespace kestrel;
using namespace vr;
using board::VrController;

namespace {

constexpr uint8_t VR = VR_SMBUS_ADDRESS;
constexpr uint32_t APPLY = ITEM_OP_APPLY, SAVE = ITEM_OP_SAVE;

struct SettingsTest : TuningTest {
  using TuningTest::TuningTest;
  size_t Smis(size_t from) { return b.machine().log().count(board::AccessKind::Smi, from); }
  size_t Mark() { return b.machine().log().mark(); }
  uint32_t OcmrDword(size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | Ocmr()[offset + i];
    return v;
  }
  static bool Traced(const std::string& line) {
    const auto& lines = win32::traceLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};
struct FixedRatioTest : SettingsTest {
  FixedRatioTest() : SettingsTest({"cpu.turbo_ratio_programmable=false"}) {}
};
// The firmware owns the lock from power-on.
struct LockHeldByFirmwareTest : SettingsTest {
  LockHeldByFirmwareTest() : SettingsTest({"lock.firmware_holds=true"}) {}
};
struct FirmwareDrivesRegulatorTest : SettingsTest {
  FirmwareDrivesRegulatorTest() : SettingsTest({"vr.firmware_period_ms=100", "vr.firmware_hold_ms=30"}) {}
  // Runs the board clock into the middle of the firmware's next round.
  void IntoFirmwareRound() {
    while (!b.regulatorService().midSequence()) b.machine().clock().advance(1);
  }
};

// Read-only: the item holds no value, and a set is refused without touching the settings or any
// clock.
TEST_F(SettingsTest, BclkIsReadOnlyAndWritesNothing) {
  Load();
  EXPECT_TRUE(Traced("C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK"));
  ITEM_INFO info = Info(g_pBclkFrequency);
  EXPECT_STREQ(info.name, "BCLK Frequency");
  EXPECT_EQ(info.flags, uint32_t(ITEM_FLAG_READ_ONLY));
  EXPECT_EQ(info.minimum, 0xFF009C40u);
  EXPECT_EQ(info.step, 10u);
  EXPECT_EQ(info.count, 49801u);

  size_t mark = Mark();
  ITEM_STATUS s = CallGetItem(g_pBclkFrequency, 1234);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 1234) << "the value stays as passed";
  for (uint32_t operation : {SAVE, APPLY, SAVE | APPLY, 0u})
    EXPECT_EQ(Set(g_pBclkFrequency, 6060, operation).status, ITEM_STATUS_UNSUPPORTED) << operation;
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u) << "no variable, no SMBus, nothing";
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(OcmrDword(1), 6000u);  // 100.00 MHz, as the board leaves the factory
  EXPECT_EQ(b.clockGenerator().bclkKhz(), 100000u);
}

TEST_F(SettingsTest, CustomizedRatioAlwaysReadsTwoAndSkipsTheUnchangedMarker) {
  Ocmr()[0x34] = 5;
  Load();
  EXPECT_TRUE(IsRegistered(0x09060001));
  ITEM_STATUS s = Get(g_pCustomizedRatioSetting);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 2);
  size_t mark = Mark();
  EXPECT_EQ(Set(g_pCustomizedRatioSetting, 0xFF, SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Smis(mark), 0u);
  EXPECT_EQ(Ocmr()[0x34], 5);
  EXPECT_EQ(Set(g_pCustomizedRatioSetting, 1, SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Ocmr()[0x34], 1);
  EXPECT_EQ(Get(g_pCustomizedRatioSetting).value, 2);
}

TEST_F(FixedRatioTest, CustomizedRatioIsInternalWithoutProgrammableTurboRatios) {
  Load();
  EXPECT_EQ(Info(g_pCustomizedRatioSetting).flags, uint32_t(ITEM_FLAG_READ_ONLY | ITEM_FLAG_INTERNAL));
  EXPECT_FALSE(IsRegistered(0x09060001));
  EXPECT_TRUE(IsRegistered(0x09080000));
}

TEST_F(SettingsTest, TuningPresetReadsManualWhileTheRegulatorVoltageByteIsSet) {
  Ocmr()[0] = 3;
  Load();
  ITEM_INFO info = Info(g_pKivoOverclocking);
  EXPECT_STREQ(info.name, "Kivo Overclocking");
  ASSERT_EQ(info.count, 6u);
  EXPECT_STREQ(info.options[3], "Profile");
  EXPECT_EQ(info.options[2], nullptr);
  EXPECT_EQ(info.options[4], nullptr);

  ITEM_STATUS s = Get(g_pKivoOverclocking);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 3);
  ASSERT_EQ(Set(g_pKivoOverclocking, 0, SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Ocmr()[0], 0);
  s = Get(g_pKivoOverclocking);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);  // at its default, still plain done
  EXPECT_EQ(s.value, 0);
  // The byte at 0x15E, through its internal item's cache.
  ITEM_STATUS byte{};
  byte.value = 1;
  byte.operation = SAVE;
  g_pOcmrRegulatorByte->SetItem(&byte);
  EXPECT_EQ(Get(g_pKivoOverclocking).value, 1);
}

TEST_F(SettingsTest, LoadLineReadsTheLevelBothLoopsAgreeOn) {
  Ocmr()[0x4B3] = 4;  // the variable holds the value plus one: current value 3
  Ocmr()[0x4BC] = 1;  // 1 and 0 both give 0
  Load();
  ITEM_INFO info = Info(g_pCpuLoadLineCalibration);
  EXPECT_STREQ(info.name, "CPU Load-line Calibration");
  EXPECT_EQ(info.count, 7u);
  EXPECT_STREQ(info.options[6], "Level 7");
  EXPECT_EQ(info.flags, 0u);

  struct {
    uint8_t a, b;
    int32_t value;
  } cases[] = {{0x99, 0x99, 2}, {0xEE, 0xEE, 0}, {0x99, 0xCC, 3}, {0x00, 0x00, 7}, {0x12, 0x12, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SetVr(VR_CORE_LLC_A, c.a);
    SetVr(VR_CORE_LLC_B, c.b);
    Clear();
    ITEM_STATUS s = Get(g_pCpuLoadLineCalibration);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(transfers, (std::vector<Transfer>{R(VR, VR_CORE_LLC_A, c.a), R(VR, VR_CORE_LLC_B, c.b)}));
    EXPECT_EQ(regulatorLockStates, (std::vector<bool>{true, true}));
    EXPECT_TRUE(LockFree());
  }
  SetVr(VR_GFX_LLC, 0x44);
  EXPECT_EQ(Get(g_pCpuGraphicsLoadLineCalibration).value, 5);
  // The power phases read every register their rows write: the regulator's reset state is
  // "Standard", the "Extreme" row reads 1 whatever the current value, and a state of no row
  // keeps the current value.
  Clear();
  ITEM_STATUS s = Get(g_pCpuPowerPhaseControl);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 0);
  EXPECT_EQ(transfers,
            (std::vector<Transfer>{R(VR, VR_CORE_MODE1, 0x40), R(VR, VR_CORE_MODE2, 0x00), R(VR, VR_PHASE_TH1, 0x00),
                                   R(VR, VR_PHASE_TH2, 0x00), R(VR, VR_PHASE_TH3, 0x00), R(VR, VR_PHASE_TH4, 0x00),
                                   R(VR, VR_PHASE_CFG, 0x83), R(VR, VR_PHASE_TH5, 0x00), R(VR, VR_PHASE_GAIN_A, 0x33),
                                   R(VR, VR_PHASE_GAIN_B, 0x33)}));
  EXPECT_EQ(regulatorLockStates, std::vector<bool>(transfers.size(), true));
  SetVr(VR_CORE_MODE1, 0x40 | VR_MODE1_ALL_PHASE);
  SetVr(VR_CORE_MODE2, VR_MODE2_SHED_DIS);
  SetVr(VR_PHASE_TH1, 0x33);
  SetVr(VR_PHASE_TH2, 0x33);
  SetVr(VR_PHASE_TH3, 0x19);
  EXPECT_EQ(Get(g_pCpuPowerPhaseControl).value, 1);
  SetVr(VR_PHASE_TH3, 0x18);
  EXPECT_EQ(Get(g_pCpuPowerPhaseControl).value, 0);
  EXPECT_TRUE(LockFree());
}

TEST_F(SettingsTest, LoadLineSetWritesTheLevelUnderTheLock) {
  Load();
  ASSERT_EQ(Set(g_pCpuLoadLineCalibration, 2, SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(transfers, (std::vector<Transfer>{W(VR, VR_CORE_LLC_A, 0x99), W(VR, VR_CORE_LLC_B, 0x99)}));
  EXPECT_EQ(regulatorLockStates, (std::vector<bool>{true, true}));
  EXPECT_EQ(b.vrController().loadLineLevel(VrController::Rail::Core), 3u);
  ASSERT_EQ(Set(g_pCpuGraphicsLoadLineCalibration, 6, 0).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Vr(VR_GFX_LLC), 0x22);
  EXPECT_EQ(b.vrController().loadLineLevel(VrController::Rail::Graphics), 7u);
  EXPECT_EQ(Ocmr()[0x4B3], 0);  // never written
  EXPECT_TRUE(LockFree());

  // Outside the levels: refused before the lock is asked for.
  Clear();
  size_t mark = Mark();
  for (int32_t value : {8, -1}) {
    EXPECT_EQ(Set(g_pCpuLoadLineCalibration, value, SAVE).status, ITEM_STATUS_FAILED);
    EXPECT_EQ(Set(g_pCpuGraphicsLoadLineCalibration, value, SAVE).status, ITEM_STATUS_FAILED);
  }
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u);
}

TEST_F(SettingsTest, PowerPhaseSetAppliesItsRowInOrder) {
  Load();
  ASSERT_EQ(Set(g_pCpuPowerPhaseControl, 1, SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(transfers,
            (std::vector<Transfer>{R(VR, VR_CORE_MODE1, 0x40), W(VR, VR_CORE_MODE1, 0x60), R(VR, VR_CORE_MODE2, 0x00),
                                   W(VR, VR_CORE_MODE2, 0x10), W(VR, VR_PHASE_TH1, 0x33), W(VR, VR_PHASE_TH2, 0x33),
                                   W(VR, VR_PHASE_TH3, 0x19), W(VR, VR_PHASE_TH4, 0x00), R(VR, VR_PHASE_CFG, 0x83),
                                   W(VR, VR_PHASE_CFG, 0x83), W(VR, VR_PHASE_TH5, 0x00), W(VR, VR_PHASE_GAIN_A, 0x33),
                                   W(VR, VR_PHASE_GAIN_B, 0x33)}));
  EXPECT_EQ(regulatorLockStates, std::vector<bool>(transfers.size(), true));
  EXPECT_TRUE(b.vrController().allPhases());
  EXPECT_EQ(Get(g_pCpuPowerPhaseControl).value, 1);
  ASSERT_EQ(Set(g_pCpuPowerPhaseControl, 0, SAVE).status, ITEM_STATUS_DONE);
  EXPECT_FALSE(b.vrController().allPhases());
  EXPECT_EQ(Vr(VR_PHASE_TH3), 0x00);

  // 3 only becomes the current value; 2 has no row, 4 and up are no setting.
  Clear();
  size_t mark = Mark();
  ITEM_STATUS s = Set(g_pCpuPowerPhaseControl, 3, SAVE);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u);
  EXPECT_EQ(Set(g_pCpuPowerPhaseControl, 2, SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Set(g_pCpuPowerPhaseControl, 4, SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_TRUE(transfers.empty());
  // What a get reads is the regulator's row, still "Standard".
  EXPECT_EQ(Get(g_pCpuPowerPhaseControl).value, 0);
}

TEST_F(SettingsTest, LoadLineReportsAFailedTransferAndStillReleasesTheLock) {
  Load();
  ASSERT_EQ(b.machine().knobs().set("smbus.nack", "0x20"), "");
  ITEM_STATUS s = Get(g_pCpuLoadLineCalibration);
  EXPECT_EQ(s.status, ITEM_STATUS_FAILED);  // not level 8, the 0x00 a failed read would give
  EXPECT_EQ(s.value, 0);
  EXPECT_EQ(Set(g_pCpuPowerPhaseControl, 1, SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_TRUE(LockFree());
  ASSERT_EQ(b.machine().knobs().set("smbus.nack", ""), "");
  EXPECT_EQ(Get(g_pCpuPowerPhaseControl).value, 0);  // the failed set left the current value
}

TEST_F(LockHeldByFirmwareTest, LoadLineGivesUpAfterItsTriesThenWaitsForTheRelease) {
  Load();
  SetVr(VR_CORE_LLC_A, 0x99);
  SetVr(VR_CORE_LLC_B, 0x99);
  Clear();
  uint64_t start = b.machine().clock().now();
  b.machine().clock().after(5000, [this] { b.firmware().lock().release(); });
  // 3000 tries of 1 ms end before the firmware lets go after 5 s: no status, no transfer.
  ITEM_STATUS s = Get(g_pCpuLoadLineCalibration);
  EXPECT_EQ(s.status, ITEM_STATUS_INVALID);
  EXPECT_EQ(s.value, 0);  // the current value, left in the record
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(Vr(VR_CORE_LLC_A), 0x99);
  // The next one outlasts the firmware's hold.
  s = Set(g_pCpuLoadLineCalibration, 1, SAVE);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_GE(b.machine().clock().now(), start + 5000);
  EXPECT_EQ(Vr(VR_CORE_LLC_A), 0xCC);
  EXPECT_EQ(regulatorLockStates, (std::vector<bool>{true, true}));
  EXPECT_TRUE(LockFree());
}

TEST_F(FirmwareDrivesRegulatorTest, LoadLineWaitsOutTheFirmwaresRoundAndVoltagesDoNot) {
  Load();
  IntoFirmwareRound();
  uint64_t rounds = b.regulatorService().rounds();
  ASSERT_EQ(Set(g_pCpuPowerPhaseControl, 1, SAVE).status, ITEM_STATUS_DONE);
  EXPECT_FALSE(b.regulatorService().midSequence());
  EXPECT_EQ(b.regulatorService().intrusions(), 0u);
  EXPECT_EQ(regulatorLockStates, std::vector<bool>(transfers.size(), true));
  // The firmware's write-back came first, so the row stands.
  EXPECT_TRUE(b.vrController().allPhases());
  EXPECT_EQ(b.regulatorService().rounds(), rounds);

  // The voltage items do not take the lock: they reach the regulator mid-round.
  IntoFirmwareRound();
  EXPECT_EQ(Get(g_pActualVrmCoreVoltage).status, ITEM_STATUS_DONE);
  EXPECT_EQ(b.regulatorService().intrusions(), 1u);
  EXPECT_TRUE(b.machine().events().contains(
      "vr service: software reached the regulator while the firmware held the global lock"));
}

// Why the load-line items hold the lock: the firmware's read-modify-write of the phase
// configuration spans its hold and overwrites what came in between.
TEST_F(FirmwareDrivesRegulatorTest, AWriteWithoutTheLockIsLostToTheFirmwaresRound) {
  Load();
  IntoFirmwareRound();
  ASSERT_EQ(SmbusWriteByte(VR, VR_PHASE_CFG, 0xF3), HW_SUCCESS);
  EXPECT_EQ(Vr(VR_PHASE_CFG), 0xF3);
  while (b.regulatorService().midSequence()) b.machine().clock().advance(1);
  EXPECT_EQ(Vr(VR_PHASE_CFG), 0x83);
}

// A round that falls while software holds the lock waits for the release signal, then runs.
TEST_F(FirmwareDrivesRegulatorTest, TheFirmwaresRoundWaitsForSoftwareToRelease) {
  Load();
  ASSERT_EQ(AcquireGlobalLock(GLOBAL_LOCK_TRIES), 1u);
  uint64_t rounds = b.regulatorService().rounds();
  b.machine().clock().advance(200);
  EXPECT_EQ(b.firmware().lock().phase(), board::GlobalLockAgent::Phase::Waiting);
  EXPECT_EQ(b.regulatorService().rounds(), rounds);
  ReleaseGlobalLock();
  EXPECT_TRUE(b.regulatorService().midSequence());
  EXPECT_EQ(b.regulatorService().rounds(), rounds + 1);
  EXPECT_FALSE(LockFree());
  b.machine().clock().advance(30);
  EXPECT_TRUE(LockFree());
}

}  // namespace

// Settings that cannot be read are not taken for 0 ("Auto", "Standard"): the items fail until the
// mailbox answers, and then read what the variable holds.
TEST_F(SettingsTest, PresetAndLoadLineItemsFailWhileTheSettingsCannotBeRead) {
  Ocmr()[0x4BC] = 2;  // the power phases, stored plus one: "Extreme"
  Ocmr()[0] = 3;      // "Profile"
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(board::RAMB_ADDRESS)), "");
  Load();
  for (C_ITEM* item : {g_pCustomizedRatioSetting, g_pKivoOverclocking}) {
    ITEM_STATUS s = CallGetItem(item, 77);
    EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
    EXPECT_EQ(s.value, 77);
  }
  // The power phases are read from the regulator, which still holds the standard row.
  EXPECT_EQ(CallGetItem(g_pCpuPowerPhaseControl, 77).value, 0);
  EXPECT_EQ(Set(g_pKivoOverclocking, 1, SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Set(g_pCustomizedRatioSetting, 1, SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Ocmr()[0], 3);
  EXPECT_EQ(Ocmr()[0x34], 0);

  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", ""), "");
  SetVr(VR_PHASE_TH1, 0x11);  // a regulator state of no row: the stored setting answers
  EXPECT_EQ(Get(g_pCpuPowerPhaseControl).value, 1);
  EXPECT_EQ(Get(g_pKivoOverclocking).value, 3);
  EXPECT_EQ(Get(g_pCustomizedRatioSetting).value, 2);
}

// The external regulator voltages on the board: the transfers each item makes to the regulator
// (0x20) and the rail controller (0x10), the voltage the rail then puts out, the pads that raise
// the board rails, the variable bytes a save writes, and the failures a transfer can meet.
#include "kestrel/cpu/external_voltage_items.h"

#include "kestrel/tests/cpu/tuning_fixture.h"
#include "regs/rails_regs.h"
#include "regs/vr_regs.h"

using namespace kestrel;
using namespace vr;
using board::BoardRails;
using board::VrController;
using rails::RAILS_SMBUS_ADDRESS;
using rails::RAILS_VDDQ;

namespace {

constexpr uint8_t VR = VR_SMBUS_ADDRESS;
constexpr uint8_t RAILS = RAILS_SMBUS_ADDRESS;
constexpr uint32_t APPLY = ITEM_OP_APPLY, SAVE = ITEM_OP_SAVE;

// Base for the tests below. Each test calls Load() itself, so it can change the board before the
// library reads it. The checks then compare the recorded transfers, the simulated register bytes
// and the voltage the rail puts out.
struct ExternalVoltageTest : TuningTest {
  // The default settings name a bus fault but place it at a transaction count far beyond what a
  // test reaches, so ordinary transfers succeed. A derived fixture that passes its own list
  // replaces these settings instead of adding to them.
  explicit ExternalVoltageTest(std::vector<std::string> settings = {"smbus.fault=dev_err", "smbus.fault_at=999999"})
      : TuningTest(std::move(settings)) {}
  uint32_t CoreMv() { return b.vrController().millivolts(VrController::Rail::Core); }
  // The variable keeps words low byte first: bytes 0x1F, 0x00 at the offset read as 31.
  uint16_t OcmrWord(size_t offset) { return uint16_t(Ocmr()[offset] | Ocmr()[offset + 1] << 8); }
};
// With this knob off the core item describes itself as a signed offset around the processor's
// request, so its minimum, count and default all differ from the absolute mode the other fixtures
// run in.
struct OffsetModeTest : ExternalVoltageTest {
  OffsetModeTest() : ExternalVoltageTest({"vr.absolute_mode=false"}) {}
};
struct NoGraphicsTest : ExternalVoltageTest {
  NoGraphicsTest() : ExternalVoltageTest({"igd.present=false"}) {}
};
struct FirmwareHoldsLockTest : ExternalVoltageTest {
  FirmwareHoldsLockTest() : ExternalVoltageTest({"lock.firmware_holds=true"}) {}
};

// Values count 5 mV steps from 600 mV, so 221 values end at 1700 mV. VID 0x47 is 600 mV and each
// VID step is also 5 mV, which makes VID 0xFF 1520 mV. The remaining 180 mV become 36 offset
// steps.
TEST_F(ExternalVoltageTest, CoreVoltageInAbsoluteModeWritesTheVidAndItsExcessToTheOffsets) {
  Load();
  ITEM_INFO info = Info(g_pActualVrmCoreVoltage);
  EXPECT_EQ(info.minimum, 600u);
  EXPECT_EQ(info.step, 5u);
  EXPECT_EQ(info.count, 221u);
  EXPECT_EQ(info.defaultValue, 0);
  EXPECT_EQ(info.flags, uint32_t(ITEM_FLAG_B27));

  // 220 (1700 mV) is VID 0xFF and 36 steps of offset on every power state.
  ASSERT_EQ(Set(g_pActualVrmCoreVoltage, 220, APPLY).status, ITEM_STATUS_DONE);
  // The order matters here. The override bit goes into mode 1 first, the offset enable is written
  // as 0 while the four offsets change, and only then is it set to 0x20. The VID comes last. Both
  // mode registers are read before they are written, so 0x40 in mode 1 survives as 0x50.
  EXPECT_EQ(transfers, (std::vector<Transfer>{
                           R(VR, VR_CORE_MODE1, 0x40), W(VR, VR_CORE_MODE1, 0x50), R(VR, VR_CORE_MODE2, 0x00),
                           W(VR, VR_CORE_MODE2, 0x00), W(VR, VR_CORE_OFFSET_PS0, 36), W(VR, VR_CORE_OFFSET_PS1, 36),
                           W(VR, VR_CORE_OFFSET_PS2, 36), W(VR, VR_CORE_OFFSET_PS3, 36), R(VR, VR_CORE_MODE2, 0x00),
                           W(VR, VR_CORE_MODE2, 0x20), W(VR, VR_CORE_VID, 0xFF)}));
  EXPECT_EQ(CoreMv(), 1700u);
  Clear();
  ITEM_STATUS s = Get(g_pActualVrmCoreVoltage);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 220);  // the offset the set just enabled counts
  // Two reads are enough: 0xFF gives (255 - 71) = 184 steps, and 36 more make 220. The mode
  // registers are not read again.
  EXPECT_EQ(transfers, (std::vector<Transfer>{R(VR, VR_CORE_VID, 0xFF), R(VR, VR_CORE_OFFSET_PS0, 36)}));

  // Values a VID can express alone. 184 is the last of them, 0x47 + 184 = 0xFF, so the offset
  // enable left on by the 220 above must be cleared, or the rail would stay too high.
  struct {
    int32_t value;
    uint8_t vid;
    uint32_t mv;
  } cases[] = {{0, 0x47, 600}, {184, 0xFF, 1520}, {100, 0x47 + 100, 1100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(Set(g_pActualVrmCoreVoltage, c.value, APPLY).status, ITEM_STATUS_DONE);
    EXPECT_EQ(Vr(VR_CORE_VID), c.vid);
    EXPECT_EQ(Vr(VR_CORE_MODE2) & VR_MODE2_OFFSET_EN, 0);
    EXPECT_EQ(CoreMv(), c.mv);
    EXPECT_EQ(Get(g_pActualVrmCoreVoltage).value, c.value);
  }

  // Without apply nothing reaches the regulator; past the range nothing does either.
  Clear();
  // This item has nothing to store: a save alone succeeds, yet the variable byte checked below
  // stays 0 and the regulator sees no transfer.
  EXPECT_EQ(Set(g_pActualVrmCoreVoltage, 10, SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Set(g_pActualVrmCoreVoltage, 221, APPLY).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Set(g_pActualVrmCoreVoltage, -1, APPLY).status, ITEM_STATUS_FAILED);
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(Ocmr()[0x15E], 0);
}

// The split is the same as for the core rail, 220 becoming VID 0xFF plus 36 steps, but it lands in
// the graphics registers, where two power states are checked.
TEST_F(ExternalVoltageTest, GraphicsVoltageUsesItsOwnRegisters) {
  Load();
  ASSERT_EQ(Set(g_pCpuGraphicsVoltage, 220, APPLY).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Vr(VR_GFX_MODE1) & VR_MODE1_VID_OVERRIDE, VR_MODE1_VID_OVERRIDE);
  EXPECT_EQ(Vr(VR_GFX_OFFSET_PS0), 36);
  EXPECT_EQ(Vr(VR_GFX_OFFSET_PS1), 36);
  EXPECT_EQ(Vr(VR_GFX_VID), 0xFF);
  // On the scale above, 0xBF is 0x47 + 120 steps, or 1200 mV.
  EXPECT_EQ(Vr(VR_CORE_VID), 0xBF);  // the core rail untouched
  EXPECT_EQ(b.vrController().millivolts(VrController::Rail::Graphics), 1700u);
  const auto& lines = win32::traceLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tarnC3+ nVolIndex  : 0xFF\r\n"), lines.end());
}

TEST_F(OffsetModeTest, CoreVoltageInOffsetModeWritesTheOffsetToEveryPowerState) {
  Load();
  ITEM_INFO info = Info(g_pActualVrmCoreVoltage);
  // The minimum is a negative number in 24 bits: 0x1000000 - 0xFFFD85 = 635, so it means -635 mV,
  // which is 127 steps of 5 mV below the request.
  EXPECT_EQ(info.minimum, 0x00FFFD85u);
  EXPECT_EQ(info.count, 255u);
  EXPECT_EQ(info.defaultValue, 127);

  // The register byte is the value minus 127 in two's complement. Value 0 gives -127, or 0x81, and
  // 1200 - 635 = 565 mV; value 254 gives 0x7F and 1835 mV.
  struct {
    int32_t value;
    uint8_t offset;
    uint32_t mv;  // from the processor's request of 1200 mV
  } cases[] = {{127, 0x00, 1200}, {0, 0x81, 565}, {254, 0x7F, 1835}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Clear();
    // Taken before the set because the expected read must show the old byte, which changes once
    // the first case has enabled the offset.
    uint8_t mode2 = Vr(VR_CORE_MODE2);
    ASSERT_EQ(Set(g_pActualVrmCoreVoltage, c.value, APPLY).status, ITEM_STATUS_DONE);
    EXPECT_EQ(transfers,
              (std::vector<Transfer>{R(VR, VR_CORE_MODE1, 0x00), W(VR, VR_CORE_MODE1, 0x00),
                                     R(VR, VR_CORE_MODE2, mode2), W(VR, VR_CORE_MODE2, 0x20),
                                     W(VR, VR_CORE_OFFSET_PS0, c.offset), W(VR, VR_CORE_OFFSET_PS1, c.offset),
                                     W(VR, VR_CORE_OFFSET_PS2, c.offset), W(VR, VR_CORE_OFFSET_PS3, c.offset)}));
    EXPECT_EQ(CoreMv(), c.mv);
    EXPECT_EQ(Get(g_pActualVrmCoreVoltage).value, c.value);
  }
  // 0x80 is -128 and would map to value -1, below the range. The item reports its default, 127,
  // instead.
  SetVr(VR_CORE_OFFSET_PS0, 0x80);
  EXPECT_EQ(Get(g_pActualVrmCoreVoltage).value, 127);
}

// The DRAM item counts 5 mV steps from 1000 mV and its default of 40 is 1200 mV. The register
// holds the distance from that default, with bit 7 as the sign: 30 is ten steps down, 0x80 | 10 =
// 0x8A, and 160 is 120 steps up, 0x78.
TEST_F(ExternalVoltageTest, MiscVoltageProgramsSignAndMagnitudeStepsFromItsDefault) {
  Load();
  struct {
    int32_t value;
    uint8_t reg;
    uint32_t uv;
  } cases[] = {{40, 0x00, 1200000}, {30, 0x8A, 1150000}, {50, 0x0A, 1250000}, {160, 0x78, 1800000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Clear();
    size_t mark = b.machine().log().mark();
    ASSERT_EQ(Set(g_pDramVoltageSetting, c.value, APPLY).status, ITEM_STATUS_DONE);
    EXPECT_EQ(transfers, (std::vector<Transfer>{W(RAILS, RAILS_VDDQ, c.reg)}));
    // One transaction per set: the register is written whole, without a read first.
    EXPECT_EQ(StartedTransactions(mark), 1u);
    EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 0u);
    EXPECT_EQ(b.railController().microvolts(RAILS_VDDQ), c.uv);
    ITEM_STATUS s = Get(g_pDramVoltageSetting);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, c.value);
  }
  EXPECT_EQ(OcmrWord(0x1A2), 0);  // apply alone stores nothing

  // A save stores the value plus one and leaves the rail alone.
  Clear();
  size_t mark = b.machine().log().mark();
  ASSERT_EQ(Set(g_pDramVoltageSetting, 30, SAVE).status, ITEM_STATUS_DONE);
  // Because of the added one, a saved value of 0 is stored as 1 and stays distinct from a word
  // that was never written.
  EXPECT_EQ(OcmrWord(0x1A2), 31);
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(StartedTransactions(mark), 0u);
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 1u);
  // Past the range: refused, nothing stored or programmed (161 steps would set the sign bit).
  EXPECT_EQ(Set(g_pDramVoltageSetting, 168, SAVE | APPLY).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Set(g_pCpuInputVoltage, 61, APPLY).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(OcmrWord(0x1A2), 31);
  EXPECT_TRUE(transfers.empty());
  EXPECT_EQ(b.railController().microvolts(RAILS_VDDQ), 1800000u);

  // The other two rails, by their registers.
  ASSERT_EQ(Set(g_pCpuInputVoltage, 40, APPLY).status, ITEM_STATUS_DONE);
  EXPECT_EQ(b.railController().microvolts(rails::RAILS_VCCIN), 1900000u);
  ASSERT_EQ(Set(g_pPllTerminationVoltage, 0, APPLY).status, ITEM_STATUS_DONE);
  EXPECT_EQ(b.railController().microvolts(rails::RAILS_VTT_PLL), 800000u);
}

TEST_F(ExternalVoltageTest, AFailedTransferIsReportedNeverTakenForAVoltage) {
  Load();
  // Ten steps above the default, 1250 mV. The failed write at the end of the test must leave the
  // rail at this level.
  ASSERT_EQ(Set(g_pDramVoltageSetting, 50, APPLY).status, ITEM_STATUS_DONE);
  for (C_ITEM* item : {g_pDramVoltageSetting, g_pActualVrmCoreVoltage}) {
    FailNextTransfer();
    ITEM_STATUS s = Get(item);
    EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
    EXPECT_EQ(s.value, 0);  // as passed: neither the default nor VID 0's voltage
  }
  // Absolute mode with the offset in use: the offset register's read fails too.
  ASSERT_EQ(Set(g_pActualVrmCoreVoltage, 220, APPLY).status, ITEM_STATUS_DONE);
  // One transfer is let through, the VID read, so the fault hits the offset read that follows it.
  FailNextTransfer(1);
  EXPECT_EQ(Get(g_pActualVrmCoreVoltage).status, ITEM_STATUS_FAILED);

  // A set whose first read fails writes nothing: no mode register from a byte never read.
  Clear();
  FailNextTransfer();
  EXPECT_EQ(Set(g_pActualVrmCoreVoltage, 0, APPLY).status, ITEM_STATUS_FAILED);
  EXPECT_TRUE(transfers.empty());
  // Still the VID of the 220 set; value 0 would have written 0x47.
  EXPECT_EQ(Vr(VR_CORE_VID), 0xFF);
  // A write that fails is a failed set.
  FailNextTransfer();
  EXPECT_EQ(Set(g_pDramVoltageSetting, 40, APPLY).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(b.railController().microvolts(RAILS_VDDQ), 1250000u);
}

TEST_F(ExternalVoltageTest, PadItemsRaiseTheirRailWhileThePadDrivesHigh) {
  Load();
  // nominalMv is what the rail puts out while its pad is an input; driving the pad high adds 100
  // mV. The offset is that of the item's word in the settings variable.
  struct {
    C_ITEM* item;
    BoardRails::Rail rail;
    uint32_t pad, offset, nominalMv;
  } rails[] = {
      {g_pCpu1V8SmallRail, BoardRails::Rail::Cpu1v8Small, 0x08000014, 0x198, 1800},
      {g_pPchCoreVoltage, BoardRails::Rail::PchCore, 0x08000013, 0x219, 820},
      {g_pPch1V05PrimaryVoltage, BoardRails::Rail::Pch1v05Primary, 0x08000015, 0x217, 1050},
      {g_pPch1V8PrimaryVoltage, BoardRails::Rail::Pch1v8Primary, 0x08110015, 0x21B, 1800},
  };
  for (const auto& r : rails) {
    SCOPED_TRACE(r.pad);
    EXPECT_EQ(Get(r.item).value, 0);
    ASSERT_EQ(Set(r.item, 1, APPLY).status, ITEM_STATUS_DONE);
    EXPECT_TRUE(b.pchGpio().drivesHigh(r.pad));
    EXPECT_EQ(b.boardRails().millivolts(r.rail), r.nominalMv + 100);
    EXPECT_EQ(Get(r.item).value, 1);
    EXPECT_EQ(OcmrWord(r.offset), 0);
    // Even values make the pad an input again; a save stores the value plus one only.
    ASSERT_EQ(Set(r.item, 2, APPLY).status, ITEM_STATUS_DONE);
    EXPECT_EQ(b.boardRails().millivolts(r.rail), r.nominalMv);
    EXPECT_EQ(Get(r.item).value, 0);
    ASSERT_EQ(Set(r.item, 1, SAVE).status, ITEM_STATUS_DONE);
    EXPECT_EQ(OcmrWord(r.offset), 2);
    EXPECT_EQ(b.boardRails().millivolts(r.rail), r.nominalMv);
  }
  // These rails are switched by pads alone, so neither the regulator nor the rail controller sees
  // a transfer.
  EXPECT_TRUE(transfers.empty());
}

// The objects exist even without graphics, so code holding the pointers still works, but they
// carry the internal flag and their ids are missing from the registered items. The other two ids
// checked here stay registered.
TEST_F(NoGraphicsTest, GraphicsItemsAreBuiltButNotRegisteredWithoutIntegratedGraphics) {
  Load();
  EXPECT_EQ(IGD_OR_OGD, 0);
  ASSERT_NE(g_pCpuGraphicsVoltage, nullptr);
  EXPECT_EQ(Info(g_pCpuGraphicsVoltage).flags, uint32_t(ITEM_FLAG_B27 | ITEM_FLAG_INTERNAL));
  EXPECT_FALSE(IsRegistered(0x03020061));
  EXPECT_TRUE(IsRegistered(0x03020027));
  ASSERT_NE(g_pCpuGraphicsLoadLineCalibration, nullptr);
  EXPECT_FALSE(IsRegistered(0x0E08002A));
  EXPECT_TRUE(IsRegistered(0x0E080020));
  const auto& lines = win32::traceLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "IGD_OR_OGD = 0 \r\n"), lines.end());
}

TEST_F(ExternalVoltageTest, GraphicsItemsAreRegisteredWithIntegratedGraphics) {
  Load();
  EXPECT_EQ(IGD_OR_OGD, 1);
  EXPECT_TRUE(IsRegistered(0x03020061));
  EXPECT_TRUE(IsRegistered(0x0E08002A));
}

// The firmware keeps the global lock for the whole test. An item that waited for it would advance
// the simulated clock, so an unchanged time proves that no call waited.
TEST_F(FirmwareHoldsLockTest, ExternalVoltagesDoNotWaitForTheGlobalLock) {
  Load();
  uint64_t before = b.machine().clock().now();
  EXPECT_EQ(Set(g_pDramVoltageSetting, 50, APPLY).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Get(g_pDramVoltageSetting).value, 50);
  EXPECT_EQ(Set(g_pActualVrmCoreVoltage, 0, APPLY).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Get(g_pActualVrmCoreVoltage).status, ITEM_STATUS_DONE);
  EXPECT_EQ(b.firmware().lock().phase(), board::GlobalLockAgent::Phase::Holding);
  EXPECT_EQ(b.machine().clock().now(), before);
  for (bool held : regulatorLockStates) EXPECT_FALSE(held);
  // The loop above also passes on an empty list, so this makes sure that lock states were recorded
  // at all.
  EXPECT_FALSE(regulatorLockStates.empty());
}

}  // namespace

// A save the settings variable does not take fails the set before the rail or the pad is touched.
TEST_F(ExternalVoltageTest, SaveTheVariableRefusesFailsBeforeAnythingIsApplied) {
  Load();
  // Failing the mapping of this address makes the variable unreachable, while the bus and the pads
  // keep working.
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(board::RAMB_ADDRESS)), "");
  for (kestrel::C_ITEM* item : {g_pDramVoltageSetting, g_pCpu1V8SmallRail}) {
    SCOPED_TRACE(Info(item).name);
    int32_t before = Get(item).value;
    // Drops the transfer made by the read above, so the empty check covers the set alone.
    Clear();
    EXPECT_EQ(Set(item, 1, ITEM_OP_SAVE | ITEM_OP_APPLY).status, ITEM_STATUS_FAILED);
    EXPECT_TRUE(transfers.empty());
    EXPECT_EQ(Get(item).value, before) << "neither rail nor pad changed";
    EXPECT_EQ(Set(item, 1, ITEM_OP_APPLY).status, ITEM_STATUS_DONE) << "applying alone needs no variable";
    EXPECT_NE(Get(item).value, before);
  }
}

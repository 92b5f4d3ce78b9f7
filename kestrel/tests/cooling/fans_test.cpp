// The fan items of group 0x04 against the board: the modes from the fan setup, the low-speed
// switches' registers and lines and what the chassis fans then do, the temperature sources in
// the controllers, the callers' buffers, and the firmware's fan control holding the lock.
#include "kestrel/cooling/fans.h"

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "brisol.h"
#include "brisol_native.h"
#include "kestrel/cooling/fan_sources.h"
#include "kestrel/items/arena.h"
#include "kestrel/items/chain.h"
#include "kestrel/items/entry.h"
#include "kestrel/tests/firmware/firmware_fixture.h"
#include "kestrel/tests/item_calls.h"
#include "registered_items.h"
#include "regs/pch_gpio_regs.h"
#include "regs/superio_regs.h"
#include "win32/trace_sink.h"

using namespace kestrel;
using board::Access;
using board::AccessKind;
using board::FanHeader;

namespace {

// Item ids of group 0x06, used here as words in source lists. 0x06030012 is group 0x06, type code
// 0x03, index 0x12.
constexpr ItemId CPU_TEMP = 0x06030012, PACKAGE_TEMP = 0x06030015, BOARD_TEMP = 0x06030014;
constexpr uint32_t END = SOURCE_LIST_END;
// Preset for the value field of a read: if it comes back unchanged, the item wrote no value.
constexpr int32_t UNTOUCHED = 0x5A5A;

// Board fixture with the whole catalogue registered afresh for each test. The helpers either drive
// an item through its caller's record and buffer, or look at the board model and its access log
// since the last Mark().
struct FanTest : FirmwareTest {
  explicit FanTest(std::vector<std::string> settings = {}) : FirmwareTest(std::move(settings)) {}

  void SetUp() override {
    FirmwareTest::SetUp();
    // The attach call below builds and registers everything again, so the registrar and the arena
    // are emptied first.
    brisol::reset();
    ArenaReset();
    ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr), 1);
    // Start-up traces and port accesses are dropped here. Several tests compare the complete trace
    // list or expect a count of zero, and would otherwise see what the constructors did.
    win32::clearTrace();
    Mark();
  }

  // Gives direct access to a variable's bytes in the firmware's store, so a test can change them
  // without a mailbox request. It looks under the GUID of the Setup variable only, and the name
  // must exist because the result of find is dereferenced at once.
  std::vector<uint8_t>& Variable(const char16_t* name) {
    board::Guid guid;
    std::memcpy(guid.data(), &SETUP_VARIABLE.guid, 16);
    return b.firmware().variables().find(name, guid)->data;
  }
  // The value is input as well as output: the multi-source switch takes the fan index from it,
  // while for other items the preset shows whether they wrote anything.
  static ITEM_STATUS Get(C_ITEM* item, int32_t value = UNTOUCHED, void* buffer = nullptr, uint32_t size = 0) {
    return CallGetItem(item, value, buffer, size);
  }
  // Passes 0 as the operation, so neither ITEM_OP_SAVE nor ITEM_OP_APPLY is set. A test that needs
  // saving calls CallSetItem itself.
  static ITEM_STATUS Set(C_ITEM* item, void* buffer, uint32_t size, int32_t value = 0) {
    return CallSetItem(item, value, 0, buffer, size);
  }
  // The list is taken by value because the record needs a writable buffer. The size is in bytes:
  // four words give 16.
  static ITEM_STATUS SetWords(C_ITEM* item, std::vector<uint32_t> words) {
    return Set(item, words.data(), uint32_t(4 * words.size()));
  }
  // The low-speed switches take two bytes in this order: the enable, then the mode.
  static ITEM_STATUS LowSpeed(C_ITEM* item, uint8_t enable, uint8_t mode) {
    uint8_t input[2] = {enable, mode};
    return Set(item, input, sizeof input);
  }

  // Register writes through the monitor's index/data pair since the mark: {bank, register, value}.
  using HwmWrite = std::tuple<uint8_t, uint8_t, uint8_t>;
  // Replays the logged port writes: a write to the index port selects the register that the next
  // data write reaches. Bank and index start at 0, so the code under test has to select its bank
  // after the mark for the result to name the right one.
  std::vector<HwmWrite> HwmWrites() {
    std::vector<HwmWrite> out;
    uint8_t index = 0, bank = 0;
    for (const Access& a : b.machine().log().of(AccessKind::PortWrite, mark)) {
      if (a.address == sio::HWM_INDEX) index = uint8_t(a.value);
      if (a.address != sio::HWM_DATA) continue;
      // A bank selection changes the state of the replay and is not reported. Only the low four
      // bits name the bank, so 0x81 gives bank 1.
      if (index == sio::HWM_BANK_SELECT)
        bank = a.value & 0x0F;
      else
        out.emplace_back(bank, index, uint8_t(a.value));
    }
    return out;
  }
  // Values written to a Super I/O register (any logical device) since the mark.
  std::vector<uint8_t> SioWrites(uint8_t reg) {
    std::vector<uint8_t> out;
    uint8_t index = 0;
    for (const Access& a : b.machine().log().of(AccessKind::PortWrite, mark)) {
      if (a.address == sio::SIO_INDEX) index = uint8_t(a.value);
      // Values are kept in the order written, which lets a test see a gate closed before it is
      // opened again.
      if (a.address == sio::SIO_DATA && index == reg) out.push_back(uint8_t(a.value));
    }
    return out;
  }
  // Counts reads and writes on both port pairs, configuration and monitor. Zero means that the
  // item did not reach the chip at all.
  size_t SioAccesses() {
    size_t n = 0;
    for (const Access& a : b.machine().log().since(mark))
      if ((a.kind == AccessKind::PortRead || a.kind == AccessKind::PortWrite) &&
          (a.address == sio::SIO_INDEX || a.address == sio::SIO_DATA || a.address == sio::HWM_INDEX ||
           a.address == sio::HWM_DATA))
        ++n;
    return n;
  }
  uint8_t Bank(uint8_t bank, uint8_t reg) { return b.hwMonitor().bankRegister(bank, reg); }
  // The low-speed enables of the SYS and AUX1 fans are bits of this one register, so callers mask
  // out the one they mean.
  uint8_t EqBits() { return b.superIo().latch(sio::LDN_ACPI, sio::CR_FAN_EQ_ENABLE); }
  // Lets 30 seconds of board time pass first, because a fan needs time to reach the speed its duty
  // asks for.
  uint32_t Settled(FanHeader h) {
    b.machine().clock().advance(30000);
    return b.hwMonitor().rpm(h);
  }
  std::vector<std::string> Traces() { return win32::traceLines(); }
};

}  // namespace

TEST_F(FanTest, GroupRegistersItsItemsInChainOrderAndBuildsTheSourceListsSilently) {
  // SetUp has already discarded the start-up traces, so the start-up is repeated here with the
  // trace kept for the last check of the test.
  brisol::reset();
  ArenaReset();
  win32::clearTrace();
  ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr), 1);
  struct Row {
    ItemId id;
    const char* name;
    uint32_t flags, step, count;
  };
  // Rows stand in registration order, not id order: the SYS items (0x70, 0x78, 0x7D) come before
  // their AUX1 counterparts (0x60, 0x68, 0x6D). Each row is compared with the registrar's entry at
  // the same distance from the group head.
  const Row rows[] = {
      {0x040600A0, nullptr, ITEM_FLAG_READ_ONLY, 0, 0},
      {0x04070010, "CPU Fan", 0, 1, 2},
      {0x04070070, "SYS Fan", 0, 1, 2},
      {0x04070060, "AUX1 Fan", 0, 1, 2},
      {0x04060018, "CPU fan PWM-DC", ITEM_FLAG_B27, 0, 0},
      {0x04070078, "SYS fan PWM-DC", ITEM_FLAG_B27, 0, 0},
      {0x04070068, "AUX1 fan PWM-DC", ITEM_FLAG_B27, 0, 0},
      {0x040D007D, "SYS Fan Low Speed Control Switch", ITEM_FLAG_B27, 0, 0},
      {0x040D006D, "AUX1 Fan Low Speed Control Switch", ITEM_FLAG_B27, 0, 0},
      {0x04060022, "SIO Fan Source", ITEM_FLAG_B27, 0, 0},
      {0x040D002B, "TORVA Multi Source Switch", ITEM_FLAG_B27, 0, 0},
      {0x0406002C, "GPU Temperature", ITEM_FLAG_B27, 0, 0},
  };
  int32_t found = RegisteredIndex(rows[0].id);
  ASSERT_GE(found, 0);
  uint32_t first = uint32_t(found);
  for (uint32_t i = 0; i < std::size(rows); ++i) {
    ITEM_INFO info{};
    Brisol_Describe(first + i, &info);
    SCOPED_TRACE(testing::Message() << std::hex << rows[i].id);
    EXPECT_EQ(info.id, rows[i].id);
    // The head item has a null name, so both sides are turned into empty strings before they are
    // compared.
    EXPECT_STREQ(info.name ? info.name : "", rows[i].name ? rows[i].name : "");
    EXPECT_EQ(info.flags, rows[i].flags);
    EXPECT_EQ(info.step, rows[i].step);
    EXPECT_EQ(info.count, rows[i].count);
  }
  ITEM_INFO next{};
  Brisol_Describe(first + uint32_t(std::size(rows)), &next);
  // Right after the twelve rows comes the head of group 0x06, 0x060600A0, which proves that group
  // 0x04 registers nothing more.
  EXPECT_EQ(next.id, ITEM_GROUP_HEAD(0x06));
  // The source lists are built by the chain without being among the registered rows above. They
  // must exist, yet no start-up trace line may carry an id beginning 0407008.
  for (uint32_t i = 0; i < SOURCE_LIST_COUNT; ++i) EXPECT_NE(*SOURCE_LISTS[i], nullptr) << i;
  for (const std::string& line : Traces()) EXPECT_EQ(line.find("0407008"), std::string::npos) << line;
}

TEST_F(FanTest, ControlModesAreFanSetupBytesSavedThroughTheMailbox) {
  ITEM_STATUS s = CallSetItem(g_pAux1FanControl, 2, ITEM_OP_SAVE);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(Variable(u"VexaTorvaSetupData")[FAN_CONTROL_AUX1], 2);
  // Counted before the reads below, so it covers the save alone: one byte, one mailbox request.
  EXPECT_EQ(Count(AccessKind::Smi), 1u);
  EXPECT_EQ(Get(g_pAux1FanControl).value, 2);
  EXPECT_EQ(Get(g_pSysFanControl).value, 0) << "factory: automatic";
}

// The drive mode from the control byte and the detected type; the CPU fan's item reports one less.
TEST_F(FanTest, DriveModeFollowsTheControlByteAndInAutomaticTheDetectedType) {
  // Control 1 and 2 force mode 1 and 2 whatever was detected. Control 0 follows the detected type:
  // 1 gives mode 1, while 0 and 2 give mode 2. For control 0 and detect 2 the SYS and AUX1 items
  // therefore report 2 and the CPU item 1.
  struct Case {
    uint8_t control, detect;
    int32_t cpu, sys, aux;  // UNTOUCHED with status failed: no mode defined
  } cases[] = {
      {0, 1, 0, 1, 1},
      {0, 0, 1, 2, 2},
      {0, 2, 1, 2, 2},
      {1, 0, 0, 1, 1},
      {1, 2, 0, 1, 1},
      {2, 1, 1, 2, 2},
      {3, 1, UNTOUCHED, UNTOUCHED, UNTOUCHED},
  };
  // The two numbers index different variables: control is an offset in VexaTorvaSetupData, number
  // one in VexaFanSetupFeatures. The member pointer picks the column of Case that belongs to the
  // fan, so one loop serves all three.
  struct Fan {
    C_ITEM* item;
    uint32_t control;
    uint8_t number;
    int32_t Case::*expected;
  } fans[] = {{g_pCpuFanPwmDc, FAN_CONTROL_CPU, FAN_NUMBER_CPU, &Case::cpu},
              {g_pSysFanPwmDc, FAN_CONTROL_SYS, FAN_NUMBER_SYS, &Case::sys},
              {g_pAux1FanPwmDc, FAN_CONTROL_AUX1, FAN_NUMBER_AUX1, &Case::aux}};
  for (const Case& c : cases) {
    for (const Fan& f : fans) {
      SCOPED_TRACE(testing::Message() << "control " << int(c.control) << " detect " << int(c.detect) << " fan "
                                      << int(f.number));
      Variable(u"VexaTorvaSetupData")[f.control] = c.control;
      Variable(u"VexaFanSetupFeatures")[f.number] = c.detect;
      Mark();
      ITEM_STATUS s = Get(f.item);
      EXPECT_EQ(s.value, c.*f.expected);
      EXPECT_EQ(s.status, c.control > 2 ? ITEM_STATUS_FAILED : ITEM_STATUS_DONE);
      // Both bytes are read even when the control byte alone decides the mode, so the count is the
      // same for every row.
      EXPECT_EQ(Count(AccessKind::Smi), 2u) << "the detected type, then the control byte";
      EXPECT_EQ(b.firmware().lock().word(), 0u) << "taken around them and released";
    }
  }
  win32::clearTrace();
  // The last row of the table is still in the variables, hence detect 1 and control 3 in the
  // expected trace.
  Get(g_pSysFanPwmDc);
  const std::vector<std::string> expected = {"Group04 Auto detect - GetItem 0x4070078.\r\n",
                                             "Group04 GetFanModeFromNVRAM DetectMode = 1, Control = 3\r\n"};
  EXPECT_EQ(Traces(), expected);
}

TEST_F(FanTest, LowSpeedSwitchOffInPwmModeDrivesLineAHighAndReleasesLineC) {
  b.superIo().setPinInput(52, false);  // something outside pulls line C low while it is an input
  ITEM_STATUS s = LowSpeed(g_pSysFanLowSpeedControlSwitch, 0, FAN_LOW_SPEED_MODE_PWM);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.bufferSize, FAN_LOW_SPEED_BUFFER_SIZE);
  EXPECT_EQ(EqBits() & sio::FAN_EQ_SYSFAN, 0);
  // Pin 50 is line A and pin 52 line C of the SYS fan. PWM mode drives the first high and turns
  // the second into an input, where the level comes from outside.
  EXPECT_TRUE(b.superIo().pinIsOutput(50));
  EXPECT_TRUE(b.superIo().pinLevel(50));
  EXPECT_FALSE(b.superIo().pinIsOutput(52));
  EXPECT_TRUE(SioWrites(sio::CR_MULTI_FUNC_2C).empty()) << "only the AUX1 switch clears CR2C bit 3";
  EXPECT_EQ(Traces().at(0), "Group04 EQ mode - SetItem 0x40D007D.\r\n");
  EXPECT_EQ(Traces().at(1), "PWM MODE\r\n");
  // Leaving the chip in configuration mode or the lock taken would disturb the next user of
  // either, so both are checked after the write.
  EXPECT_FALSE(b.superIo().configMode());
  EXPECT_EQ(b.firmware().lock().word(), 0u);
  win32::clearTrace();
  ITEM_STATUS mode = Get(g_pSysFanLowSpeedControlSwitch);
  EXPECT_EQ(mode.value, 1) << "the sense pad reads PWM";
  // The first trace piece ends in a comma without a line break; the last piece supplies the mode
  // and the line end.
  EXPECT_EQ(Traces().front(), "Group04 EQ mode - GetItem 0x40D007D, ");
  EXPECT_EQ(Traces().back(), "Mode 1 (PWM=1, DC=0).\r\n");
}

// The 3-pin fan on chassis header 2: flat out on the PWM header, following the duty in DC mode,
// a share of that with the low-speed switch on.
TEST_F(FanTest, AuxLowSpeedSwitchDecidesWhatTheThreePinFanDoes) {
  b.hwMonitor().fan(FanHeader::Chassis2).knobs.fourPin = false;
  b.hwMonitor().fan(FanHeader::Chassis2).knobs.minDuty = 0x20;  // keeps turning at the low-speed share
  EXPECT_EQ(Settled(FanHeader::Chassis2), 1000u) << "PWM header at power-on";

  ASSERT_EQ(LowSpeed(g_pAux1FanLowSpeedControlSwitch, 0, FAN_LOW_SPEED_MODE_DC).status, ITEM_STATUS_DONE);
  EXPECT_FALSE(b.superIo().pinLevel(26));
  EXPECT_TRUE(b.superIo().pinIsOutput(27));
  EXPECT_FALSE(b.superIo().pinLevel(27));
  EXPECT_EQ(Get(g_pAux1FanLowSpeedControlSwitch).value, 0) << "the sense pad reads DC";
  uint8_t duty = b.hwMonitor().duty(sio::HWM_BANK_AUXFAN);
  uint32_t dc = Settled(FanHeader::Chassis2);
  // The DC voltage follows the duty, so 1000 rpm is scaled by duty / 255: a duty of 128 would give
  // about 502. The margin of 3 rpm absorbs rounding.
  EXPECT_NEAR(dc, 1000.0 * duty / 255, 3);

  Mark();
  // Mode 7 is neither PWM nor DC. With enable 1 the mode byte is not used, so pin 26 has to stay
  // low as the DC step left it.
  ASSERT_EQ(LowSpeed(g_pAux1FanLowSpeedControlSwitch, 1, 7).status, ITEM_STATUS_DONE);
  EXPECT_EQ(EqBits() & sio::FAN_EQ_AUXFAN, sio::FAN_EQ_AUXFAN);
  EXPECT_EQ(b.superIo().global(sio::CR_MULTI_FUNC_2C) & sio::MULTI_FUNC_2C_AUX_EQ, 0);
  EXPECT_FALSE(b.superIo().pinLevel(26)) << "enable 1 leaves the mode lines alone";
  EXPECT_EQ(SioWrites(sio::CR_FAN_EQ_ENABLE).size(), 1u);
  // The low-speed circuit leaves 60 % of the DC speed, with the controller's duty still where it
  // was.
  EXPECT_NEAR(Settled(FanHeader::Chassis2), dc * 0.6, 3);

  ASSERT_EQ(LowSpeed(g_pAux1FanLowSpeedControlSwitch, 0, FAN_LOW_SPEED_MODE_PWM).status, ITEM_STATUS_DONE);
  EXPECT_EQ(EqBits() & sio::FAN_EQ_AUXFAN, 0);
  EXPECT_EQ(Settled(FanHeader::Chassis2), 1000u);
}

TEST_F(FanTest, LowSpeedEnableOfAnyOtherValueChangesNothing) {
  ITEM_STATUS s = LowSpeed(g_pAux1FanLowSpeedControlSwitch, 2, FAN_LOW_SPEED_MODE_DC);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(SioAccesses(), 0u);
  // Taking the lock and releasing it each map memory once, so two mappings with no port access
  // mean an empty lock hold.
  EXPECT_EQ(Count(AccessKind::Map), 2u) << "the lock is still taken and released";
}

// Mended: the buffer is checked before a byte of it is read; nothing is touched without it.
TEST_F(FanTest, ShortOrMissingBuffersFailWithoutTouchingAnything) {
  // One byte is half of what the low-speed switch needs. The word below is a canary that a refused
  // read must leave alone.
  uint8_t one = 0;
  uint32_t words[1] = {0xABCD};
  struct Case {
    const char* what;
    C_ITEM* item;
    bool get;
    void* buffer;
    uint32_t size;
    // For the multi-source reads the value is the fan index. Index 20 lies outside the table, but
    // its answer still needs four bytes for the end marker, so a size of 0 is too small.
    int32_t value, status;
  } cases[] = {
      {"low-speed null", g_pSysFanLowSpeedControlSwitch, false, nullptr, 2, 0, ITEM_STATUS_FAILED},
      {"low-speed one byte", g_pAux1FanLowSpeedControlSwitch, false, &one, 1, 0, ITEM_STATUS_FAILED},
      {"multi-source set null", g_pTorvaMultiSourceSwitch, false, nullptr, 16, 0, ITEM_STATUS_FAILED},
      {"multi-source get null", g_pTorvaMultiSourceSwitch, true, nullptr, 16, 1, ITEM_STATUS_FAILED},
      {"multi-source get, no room", g_pTorvaMultiSourceSwitch, true, words, 0, 20, ITEM_STATUS_BUFFER_TOO_SMALL},
      {"fan source null", g_pSioFanSource, false, nullptr, 8, 0, ITEM_STATUS_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mark();
    ITEM_STATUS s = c.get ? Get(c.item, c.value, c.buffer, c.size) : Set(c.item, c.buffer, c.size, c.value);
    EXPECT_EQ(s.status, c.status);
    // A refused call hands back the caller's own size, not the size that would have been needed.
    EXPECT_EQ(s.bufferSize, c.size);
    EXPECT_EQ(b.machine().log().since(mark).size(), 0u) << "no lock, no port";
  }
  EXPECT_EQ(words[0], 0xABCDu);
  // A list of two sources needs room for its end marker too.
  SetWords(g_pTorvaMultiSourceSwitch, {1, CPU_TEMP, PACKAGE_TEMP, END});
  // Two sources and the end marker take 12 bytes and only 8 are offered. The first word stays 0,
  // so the list is not copied in part.
  uint32_t two[2] = {0, 0};
  EXPECT_EQ(Get(g_pTorvaMultiSourceSwitch, 1, two, sizeof two).status, ITEM_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(two[0], 0u);
}

TEST_F(FanTest, GpuTemperatureAnswersOnlyOnceSet) {
  EXPECT_EQ(Get(g_pGpuTemperature).status, ITEM_STATUS_FAILED);
  ITEM_STATUS s = Set(g_pGpuTemperature, nullptr, 0, 61);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  // The count also covers the read above, which therefore failed without taking the lock.
  EXPECT_EQ(Count(AccessKind::Map), 2u) << "lock taken and released at once";
  EXPECT_EQ(SioAccesses(), 0u);
  ITEM_STATUS g = Get(g_pGpuTemperature);
  EXPECT_EQ(g.status, ITEM_STATUS_DONE);
  EXPECT_EQ(g.value, 61);
}

TEST_F(FanTest, SoftwareTemperaturesFeedTheChassisControllersAndSkipTheCpuFan) {
  // The list holds (fan, temperature) pairs up to the end marker: fan 0 at 45, fan 1 at 40, fan 2
  // at 38.
  ITEM_STATUS s = SetWords(g_pSioFanSource, {0, 45, 1, 40, 2, 38, END});
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  using W = HwmWrite;
  // Three writes for each chassis fan: the temperature into its software register in bank 0x0C,
  // then 0 to register 0x1F of the fan's own bank, which ends multi-source selection, then source
  // code 0x0B, the software input, to register 0x00. Fan 0 leaves no write.
  const std::vector<W> expected = {
      W{0x0C, 0x2F, 40}, W{1, 0x1F, 0}, W{1, 0x00, 0x0B}, W{0x0C, 0x35, 38}, W{8, 0x1F, 0}, W{8, 0x00, 0x0B},
  };
  EXPECT_EQ(HwmWrites(), expected);
  // A single pair of writes surrounds the whole list, not one pair for each fan.
  EXPECT_EQ(SioWrites(sio::CR_FAN_CTRL_CFG), (std::vector<uint8_t>{0x00, 0x10})) << "gate closed, then opened";
  EXPECT_EQ(Bank(2, 0x00), sio::TSRC_CPU) << "the CPU fan keeps its source";
  const std::vector<std::string> traces = {
      "SW Call SetItem 0x04060022.\r\n",
      "Fan 0 Bank = 0x2, Temperature = 45.\r\n",
      "Warning: Skip Fan 0 Bank = 0x2 (CPU Fan).\r\n",
      "Fan 1 Bank = 0x1, Temperature = 40.\r\n",
      "Fan 2 Bank = 0x8, Temperature = 38.\r\n",
  };
  EXPECT_EQ(Traces(), traces);

  // A hot software input under the four-point curve runs chassis fan 1 flat out.
  SetWords(g_pSioFanSource, {1, 90});
  EXPECT_EQ(Settled(FanHeader::Chassis1), 1200u);
  EXPECT_EQ(b.hwMonitor().duty(sio::HWM_BANK_SYSFAN), 0xFF);
  SetWords(g_pSioFanSource, {1, 20});
  // The controller's duty is checked rather than the fan's speed, so 100 ms is enough and the fan
  // need not settle.
  b.machine().clock().advance(100);
  EXPECT_EQ(b.hwMonitor().duty(sio::HWM_BANK_SYSFAN), 0x50);
}

TEST_F(FanTest, SoftwareTemperatureListsThatAreOddOrNameNoFan) {
  // Only the words before the end marker count: 1, 40 and 2 make three, which cannot form pairs.
  // The 5 behind the marker is ignored. The status is still done; only the trace tells of the
  // refusal.
  ITEM_STATUS s = SetWords(g_pSioFanSource, {1, 40, 2, END, 5});
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(Traces().back(), "Error: Wrong input buffer size = 3.\r\n");
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u) << "refused before the lock";

  win32::clearTrace();
  Mark();
  // Fan 7 has no record and stops the loop, so the valid pair (1, 40) after it is not written
  // either. The gate is still opened again and the lock released.
  SetWords(g_pSioFanSource, {7, 30, 1, 40});
  EXPECT_TRUE(HwmWrites().empty()) << "the loop ends at the fan without a record";
  EXPECT_EQ(Traces().back(), "Error: Wrong Fan 7 Bank = 0xFF.\r\n");
  EXPECT_EQ(SioWrites(sio::CR_FAN_CTRL_CFG), (std::vector<uint8_t>{0x00, 0x10}));
  EXPECT_EQ(b.firmware().lock().word(), 0u);
}

TEST_F(FanTest, MultiSourceSwitchProgramsTheFansController) {
  using W = HwmWrite;
  // A list is the fan index, its sources and the end marker. Register 0x1F is set to 0 first; the
  // first source's code goes to 0x00. With more than one source the second goes to 0x1D, the third
  // to 0x1E, and 0x1F becomes 1 at the end. A missing third source is written as 0x1F, so CPU_TEMP
  // with PACKAGE_TEMP gives 0x1C, 0x10, 0x1F.
  struct Case {
    const char* what;
    std::vector<uint32_t> list;
    std::vector<W> writes;
  } cases[] = {
      {"two sources",
       {1, CPU_TEMP, PACKAGE_TEMP, END},
       {W{1, 0x1F, 0}, W{1, 0x00, 0x1C}, W{1, 0x00, 0x1C}, W{1, 0x1D, 0x10}, W{1, 0x1E, 0x1F}, W{1, 0x1F, 1}}},
      {"three sources",
       {2, BOARD_TEMP, CPU_TEMP, 0x0406002C, END},
       {W{8, 0x1F, 0}, W{8, 0x00, 0x01}, W{8, 0x00, 0x01}, W{8, 0x1D, 0x1C}, W{8, 0x1E, 0x0B}, W{8, 0x1F, 1}}},
      {"one source", {1, CPU_TEMP, END}, {W{1, 0x1F, 0}, W{1, 0x00, 0x1C}}},
      {"a source without a code keeps bits 7-5", {1, 0x06030099, END}, {W{1, 0x1F, 0}, W{1, 0x00, 0xE0 | 0x1F}}},
      {"an index without a fan record", {5, CPU_TEMP, END}, {}},
  };
  b.hwMonitor().setLoad(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row is recognised by its label, so rewording that label also drops this preparation.
    // Register 0x00 of bank 1 is set to 0xFC; the unknown source replaces only bits 4-0 with 0x1F,
    // which gives 0xFF.
    if (std::string(c.what).find("bits 7-5") != std::string::npos) {
      // The controller's upper bits as the firmware left them.
      b.machine().portWrite(sio::HWM_INDEX, 1, sio::HWM_BANK_SELECT);
      b.machine().portWrite(sio::HWM_DATA, 1, 0x81);
      b.machine().portWrite(sio::HWM_INDEX, 1, 0x00);
      b.machine().portWrite(sio::HWM_DATA, 1, 0xE0 | 0x1C);
      Mark();
    }
    Mark();
    ITEM_STATUS s = SetWords(g_pTorvaMultiSourceSwitch, c.list);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(HwmWrites(), c.writes);
    EXPECT_EQ(Count(AccessKind::Map), 2u) << "one lock hold";
    EXPECT_EQ(SioWrites(sio::CR_FAN_CTRL_CFG), (std::vector<uint8_t>{0x00, 0x10}));
    // The list is kept and comes back with its end marker.
    uint32_t out[8];
    // The filler differs from the end marker and from the ids used, so a word that the read failed
    // to write cannot pass for part of the list.
    std::memset(out, 0xEE, sizeof out);
    ITEM_STATUS g = Get(g_pTorvaMultiSourceSwitch, int32_t(c.list[0]), out, sizeof out);
    EXPECT_EQ(g.status, ITEM_STATUS_DONE);
    // The fan index and the end marker are not sources. For the two-source row that leaves 2: the
    // read reports 8 bytes although it writes 12, the marker included. The row for fan 5 shows
    // that a list is kept even when no controller could be programmed.
    size_t sources = c.list.size() - 2;
    EXPECT_EQ(g.bufferSize, 4 * sources);
    EXPECT_EQ(std::vector<uint32_t>(out, out + sources + 1), std::vector<uint32_t>(c.list.begin() + 1, c.list.end()));
  }
}

// Chassis fan 2 on the board and the CPU temperatures: the hottest source decides its duty.
TEST_F(FanTest, MultipleSourcesLetTheHottestDriveTheFan) {
  // A minute at full load warms the CPU well past the board, so that adding the CPU source can
  // raise the duty over the board-only value taken next.
  b.hwMonitor().setLoad(100);
  b.machine().clock().advance(60000);
  uint8_t onBoard = b.hwMonitor().duty(sio::HWM_BANK_AUXFAN);
  SetWords(g_pTorvaMultiSourceSwitch, {2, BOARD_TEMP, CPU_TEMP, END});
  b.machine().clock().advance(1000);
  EXPECT_GT(b.hwMonitor().duty(sio::HWM_BANK_AUXFAN), onBoard);
  EXPECT_EQ(b.hwMonitor().duty(sio::HWM_BANK_AUXFAN), b.hwMonitor().duty(sio::HWM_BANK_CPUFAN))
      << "the same curve over the CPU's temperature";
}

TEST_F(FanTest, MultiSourceSetTracesTheListAndTheSelection) {
  SetWords(g_pTorvaMultiSourceSwitch, {1, CPU_TEMP, END});
  // The first count matches the words after the fan index, end marker included (2); the second
  // matches the sources alone (1). The comparison is exact, tabs and spaces included.
  const std::vector<std::string> expected = {
      "Group04 MultiSource Switch - SetItem 0x40D002B.\r\n",
      "bSourceCnt = 00000002.\r\n",
      "bSourceCnt = 00000001:\r\n",
      "SetSourceCnt = 00000001:\t",
      "SetSource = 06030012:\t",
      "TorvaMultiSourceSelection, FanId = 1, Source = 6030012 \r\n",
  };
  EXPECT_EQ(Traces(), expected);
  win32::clearTrace();
  // Exactly enough room for one source and the end marker.
  uint32_t out[2];
  Get(g_pTorvaMultiSourceSwitch, 1, out, sizeof out);
  const std::vector<std::string> got = {
      "Group04 MultiSource Switch - GetItem 0x40D002B.\r\n",
      "GetSourceCnt  = 00000001:\t",
      "GetSource = 06030012:\t",
      "bSourceCnt = 00000001.\r\n",
  };
  EXPECT_EQ(Traces(), got);
}

TEST_F(FanTest, MultiSourceListsOutsideTheTableOrTooShortStoreNothing) {
  uint32_t out[2] = {0, 0};
  // An index outside the table is answered with the end marker alone, and that marker is counted
  // in the size (4). For index 3, inside the table but never set, the same marker is written and
  // the size is 0.
  ITEM_STATUS g = Get(g_pTorvaMultiSourceSwitch, 20, out, sizeof out);
  EXPECT_EQ(g.status, ITEM_STATUS_DONE);
  EXPECT_EQ(g.bufferSize, 4u);
  EXPECT_EQ(out[0], END);
  EXPECT_EQ(Traces().back(), "bSourceCnt = 00000001.\r\n");
  g = Get(g_pTorvaMultiSourceSwitch, 3, out, sizeof out);
  EXPECT_EQ(g.bufferSize, 0u) << "an empty list";
  EXPECT_EQ(out[0], END);

  // A list without sources, then fan indexes 0 and 16, which the switch does not accept. All three
  // report done without touching the lock or a port, and the list of fan 1 stays empty.
  for (const std::vector<uint32_t>& list : {std::vector<uint32_t>{1, END}, {0, CPU_TEMP, END}, {16, CPU_TEMP, END}}) {
    Mark();
    EXPECT_EQ(SetWords(g_pTorvaMultiSourceSwitch, list).status, ITEM_STATUS_DONE);
    EXPECT_EQ(b.machine().log().since(mark).size(), 0u);
  }
  g = Get(g_pTorvaMultiSourceSwitch, 1, out, sizeof out);
  EXPECT_EQ(g.bufferSize, 0u);
}

namespace {

// The firmware's fan control takes the lock every 200 ms and keeps it for the hold time.
struct FirmwareFanControlTest : FanTest {
  explicit FirmwareFanControlTest(uint32_t holdMs)
      : FanTest({"firmware.fan_period_ms=200", "firmware.fan_hold_ms=" + std::to_string(holdMs)}) {}
  // Into the firmware's hold.
  void WhileTheFirmwareHolds() {
    uint64_t now = Now();
    // Moves to one millisecond past the next multiple of 200, when a pass has just begun: at 1030
    // the step is 171, which leads to 1201.
    b.machine().clock().advance(200 - now % 200 + 1);
    // A failed assertion returns from this helper only, so the mark and the trace then keep their
    // earlier state.
    ASSERT_EQ(b.firmware().lock().phase(), board::GlobalLockAgent::Phase::Holding);
    Mark();
    win32::clearTrace();
  }
};
// Shorter than the 200 ms period, so the lock becomes free between two passes.
struct FirmwareFanControlShortHoldTest : FirmwareFanControlTest {
  FirmwareFanControlShortHoldTest() : FirmwareFanControlTest(150) {}
};
// Chosen between the two limits: longer than 1000 tries last, shorter than 3000.
struct FirmwareFanControlLongHoldTest : FirmwareFanControlTest {
  FirmwareFanControlLongHoldTest() : FirmwareFanControlTest(1500) {}
};
// Longer than even 3000 tries, so every item that needs the lock gives up.
struct FirmwareFanControlEndlessHoldTest : FirmwareFanControlTest {
  FirmwareFanControlEndlessHoldTest() : FirmwareFanControlTest(5000) {}
};

}  // namespace

TEST_F(FirmwareFanControlShortHoldTest, ItemsWaitForTheFirmwaresPassAndThenRun) {
  WhileTheFirmwareHolds();
  uint64_t passes = b.fanControl().passes(), start = Now();
  ITEM_STATUS s = Get(g_pSysFanPwmDc);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 1);
  // The call starts about 1 ms into a hold of 150 ms, so some 149 ms remain; 100 leaves a margin.
  EXPECT_GE(Now() - start, 100u) << "waited for the rest of the firmware's hold";
  EXPECT_GE(b.fanControl().passes(), passes);
  EXPECT_TRUE(b.machine().events().contains("firmware: signalled the waiting owner (GBL_STS)"));
  WhileTheFirmwareHolds();
  EXPECT_EQ(LowSpeed(g_pSysFanLowSpeedControlSwitch, 1, 0).status, ITEM_STATUS_DONE);
  EXPECT_EQ(EqBits() & sio::FAN_EQ_SYSFAN, sio::FAN_EQ_SYSFAN);
  EXPECT_GT(b.fanControl().passes(), passes);
}

// 1000 tries are not enough for the selection; 3000 are for the drive mode.
TEST_F(FirmwareFanControlLongHoldTest, SourceSelectionGivesUpWhereTheOtherItemsWait) {
  WhileTheFirmwareHolds();
  ITEM_STATUS s = SetWords(g_pTorvaMultiSourceSwitch, {1, CPU_TEMP, END});
  EXPECT_EQ(s.status, ITEM_STATUS_FAILED) << "the controller was not programmed";
  EXPECT_TRUE(HwmWrites().empty());
  EXPECT_TRUE(SioWrites(sio::CR_FAN_CTRL_CFG).empty());
  EXPECT_EQ(Bank(1, 0x00), sio::TSRC_SYSTIN);
  uint32_t out[4];
  // The list is stored before the lock is asked for, so a failed selection still reads back as one
  // source (4 bytes).
  EXPECT_EQ(Get(g_pTorvaMultiSourceSwitch, 1, out, sizeof out).bufferSize, 4u);
  EXPECT_EQ(out[0], CPU_TEMP) << "the list keeps what was asked for";

  // The first call has used up part of the hold, so a new one is awaited to give this item a full
  // hold to outlast.
  WhileTheFirmwareHolds();
  EXPECT_EQ(SetWords(g_pSioFanSource, {1, 40}).status, ITEM_STATUS_DONE) << "3000 tries outlast the hold";
  EXPECT_EQ(Bank(sio::HWM_BANK_SOFT_TEMP, sio::SOFT_TEMP_SYSFAN), 40);
}

TEST_F(FirmwareFanControlEndlessHoldTest, ItemsGiveUpAndLeaveTheHardwareAlone) {
  struct Case {
    const char* what;
    // The call is deferred so that it starts inside the hold which the loop sets up for each row.
    std::function<ITEM_STATUS()> call;
    const char* trace;
  } cases[] = {
      {"drive mode", [&] { return Get(g_pAux1FanPwmDc); }, "item 04070068 GetItem function return invalid status\r\n"},
      {"low-speed switch", [&] { return LowSpeed(g_pAux1FanLowSpeedControlSwitch, 0, FAN_LOW_SPEED_MODE_DC); },
       "item 040D006D SetItem function return invalid status\r\n"},
      {"software temperature",
       [&] {
         return SetWords(g_pSioFanSource, {1, 70});
       },
       "item 04060022 SetItem function return invalid status\r\n"},
      {"GPU temperature", [&] { return Set(g_pGpuTemperature, nullptr, 0, 48); },
       "item 0406002C SetItem function return invalid status\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WhileTheFirmwareHolds();
    uint64_t start = Now();
    ITEM_STATUS s = c.call();
    // An item that does not get the lock sets no status, so the preset -1 comes back instead of 0
    // for failed.
    EXPECT_EQ(s.status, ITEM_STATUS_INVALID) << "a failure, never done";
    // The elapsed time shows that the tries were really used up, at about a millisecond each.
    EXPECT_GE(Now() - start, GLOBAL_LOCK_TRIES - 1);
    EXPECT_EQ(SioAccesses(), 0u);
    EXPECT_EQ(Count(AccessKind::Smi), 0u);
    EXPECT_EQ(Traces().back(), c.trace);
  }
  // The refused low-speed call asked for DC mode, which would have made this pin an output.
  EXPECT_FALSE(b.superIo().pinIsOutput(26));
  // The temperature is stored before the lock is tried, and reading it back takes no lock, so it
  // answers although the write reported no success.
  EXPECT_EQ(Get(g_pGpuTemperature).value, 48) << "the value is kept for the host all the same";
}

// Every row of the source-code table, through the controller of chassis fan 1: the code lands in
// bits 4-0 of register 0x00 and the controller's bits 7-5 stay.
TEST_F(FanTest, EverySourceItemSelectsItsCodeInTheController) {
  constexpr uint8_t SOFTWARE = 0x0B, NONE = 0x1F;
  // Several items share the software code 0x0B, since their values reach the controller through
  // its software input. An id the table does not hold selects 0x1F, all five bits set.
  const std::pair<ItemId, uint8_t> rows[] = {
      {CPU_TEMP, 0x1C},
      {BOARD_TEMP, 0x01},
      {PACKAGE_TEMP, 0x10},
      {0x06030030, 0x07},
      {0x06030038, 0x03},
      {0x06030031, SOFTWARE},
      {0x06030032, SOFTWARE},
      {0x06030034, SOFTWARE},
      {0x06030036, SOFTWARE},
      {0x0603003A, SOFTWARE},
      {0x0603003B, SOFTWARE},
      {0x0603003C, SOFTWARE},
      {0x0603003D, SOFTWARE},
      {0x060300F3, SOFTWARE},
      {0x060300F4, SOFTWARE},
      {0x060300F5, SOFTWARE},
      {0x060300F6, SOFTWARE},
      {0x0406002C, SOFTWARE},
      {0x0406002D, SOFTWARE},
      // Neighbours the table does not hold.
      {0x06030028, NONE},
      {0x06030033, NONE},
      {0x0406002E, NONE},
  };
  b.machine().portWrite(sio::HWM_INDEX, 1, sio::HWM_BANK_SELECT);
  b.machine().portWrite(sio::HWM_DATA, 1, 0x81);
  b.machine().portWrite(sio::HWM_INDEX, 1, 0x00);
  // 0xA0 sets bits 7 and 5 and clears bit 6, so both a lost and an added upper bit would show.
  // CPU_TEMP then has to give 0xBC. The value is written once, before the loop, so the bits must
  // survive every row.
  b.machine().portWrite(sio::HWM_DATA, 1, 0xA0);
  for (const auto& [source, code] : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << source);
    Mark();
    EXPECT_EQ(SetWords(g_pTorvaMultiSourceSwitch, {1, source, END}).status, ITEM_STATUS_DONE);
    EXPECT_EQ(HwmWrites(), (std::vector<HwmWrite>{{1, 0x1F, 0}, {1, 0x00, uint8_t(0xA0 | code)}}));
    EXPECT_EQ(Bank(1, 0x00), 0xA0 | code);
  }
}

TEST_F(FanTest, DriveModesFailWhileTheFanSetupCannotBeRead) {
  // Makes the mapping at this one address fail. The lock lives elsewhere and can still be taken,
  // so the failure comes inside the lock hold, where giving it back matters.
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(board::RAMB_ADDRESS)), "");
  for (C_ITEM* item : {g_pCpuFanPwmDc, g_pSysFanPwmDc, g_pAux1FanPwmDc}) {
    ITEM_STATUS s = Get(item);
    EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
    EXPECT_EQ(s.value, UNTOUCHED) << "no mode is made up from a byte never read";
  }
  EXPECT_EQ(b.firmware().lock().word(), 0u) << "the lock was given back";
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", ""), "");
  // With the mapping restored the same item works at once: the earlier failure was not remembered.
  EXPECT_EQ(Get(g_pSysFanPwmDc).status, ITEM_STATUS_DONE);
}

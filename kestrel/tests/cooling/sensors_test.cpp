// The sensor items against the board's monitor: the readout registers each one reads under the
// global lock, the conversions, and the fan low-speed limits taken from the fan setup at load.
#include "kestrel/cooling/sensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "acpi/acpi_locator.h"
#include "board/board.h"
#include "board/firmware/acpi_tables.h"
#include "board/firmware/firmware.h"
#include "brisol.h"
#include "brisol_native.h"
#include "halvek_board.h"
#include "kestrel/firmware/global_lock.h"
#include "kestrel/firmware/uefi_variable.h"
#include "kestrel/items/arena.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/stored_items.h"
#include "kestrel/tests/firmware/firmware_fixture.h"
#include "registered_items.h"
#include "regs/superio_regs.h"
#include "win32/trace_sink.h"

using board::Access;
using board::AccessKind;
using board::FanHeader;
using board::Thermal;

namespace {

// The top byte 0x06 is the group whose head the registration test looks up; the byte after it
// separates temperatures (03), fans (04) and voltages (02).
constexpr ItemId CPU_TEMP = 0x06030012, PACKAGE_TEMP = 0x06030015, BOARD_TEMP = 0x06030014;
constexpr ItemId CPU_FAN = 0x06040013, CPU_OPT_FAN = 0x06040023, CHASSIS1_FAN = 0x06040073, CHASSIS2_FAN = 0x06040083;
constexpr ItemId VCORE = 0x06020011, V12 = 0x06020061, V5 = 0x06020062, V3_3 = 0x06020063, VDRAM = 0x06020064;

// Fan codes and failure knobs have to be in place before Load, because the limits are worked out
// once, while the DLL attaches. Settings passed to the constructor configure the simulated board
// itself.
struct SensorTest : FirmwareTest {
  explicit SensorTest(std::vector<std::string> settings = {}) : FirmwareTest(std::move(settings)) {}

  void SetUp() override {
    FirmwareTest::SetUp();
    // Each test attaches the DLL again within one process, so what the test before it registered
    // must be gone before Load runs.
    brisol::reset();
    kestrel::ArenaReset();
  }

  // The fan setup's low-speed codes, as the firmware setup page leaves them.
  void SetFanCode(uint32_t offset, uint8_t code) {
    // The code goes in through the mailbox-backed variable call, so this helper needs a working
    // mailbox. A failed ASSERT leaves only this helper, and the test body carries on.
    ASSERT_EQ(kestrel::SetUefiVariable(kestrel::TORVA_SETUP_VARIABLE.name, kestrel::TORVA_SETUP_VARIABLE.guid, offset,
                                       1, code),
              kestrel::HW_SUCCESS);
  }
  void Load() {
    // Calls the entry point directly, as the loader would on attach. The trace is emptied
    // afterwards, so later checks of the trace lines see only what the item calls wrote.
    ASSERT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr), 1);
    win32::clearTrace();
  }
  // ADD_FAILURE is used because ASSERT needs a function returning void. The 0 returned for an
  // unregistered id only lets the caller finish; the test has already failed by then.
  static uint32_t IndexOf(ItemId id) {
    int32_t index = RegisteredIndex(id);
    if (index >= 0) return uint32_t(index);
    ADD_FAILURE() << std::hex << id << " not registered";
    return 0;
  }
  static ITEM_INFO Info(ItemId id) {
    ITEM_INFO info{};
    Brisol_Describe(IndexOf(id), &info);
    return info;
  }
  // Moves the mark to just before the call, so WindowReads and the log checks cover this one read.
  // The record starts zeroed, and a value of 0 alone therefore does not prove a reading: check the
  // status as well.
  ITEM_STATUS Get(ItemId id) {
    ITEM_STATUS s{};
    mark = b.machine().log().mark();
    Brisol_GetItem(IndexOf(id), &s);
    return s;
  }
  // Reads of the monitor's readout window since the last Get.
  std::vector<uint16_t> WindowReads() {
    // Keeps the order of the accesses, which is how the tests can tell that a fan's high byte is
    // read before its low byte.
    std::vector<uint16_t> out;
    for (const Access& a : b.machine().log().of(AccessKind::PortRead, mark))
      if (a.address >= sio::HWM_WINDOW && a.address < sio::HWM_WINDOW + sio::HWM_WINDOW_SIZE)
        out.push_back(uint16_t(a.address));
    return out;
  }
};

}  // namespace

// Three different codes show that each limit comes from its own byte: 0 gives 0, 1 gives 200 and 5
// gives 600. CPU_OPT_FAN has no code of its own here.
TEST_F(SensorTest, GroupRegistersTheTwelveReadoutsInChainOrderWithTheFanLimitsFromTheSetup) {
  SetFanCode(kestrel::FAN_LIMIT_CODE_CPU, 0);
  SetFanCode(kestrel::FAN_LIMIT_CODE_CHASSIS1, 1);
  SetFanCode(kestrel::FAN_LIMIT_CODE_CHASSIS2, 5);
  Load();
  uint32_t head = IndexOf(ITEM_GROUP_HEAD(0x06));
  const ItemId order[] = {CPU_TEMP,     PACKAGE_TEMP, BOARD_TEMP, CPU_FAN, CPU_OPT_FAN, CHASSIS1_FAN,
                          CHASSIS2_FAN, VCORE,        V12,        V5,      V3_3,        VDRAM};
  // Items sit directly behind their group head, so entry i is at head + 1 + i. Inserting or
  // reordering an item in the group breaks this test even if the ids stay the same.
  for (uint32_t i = 0; i < 12; ++i) {
    ITEM_INFO info{};
    Brisol_Describe(head + 1 + i, &info);
    EXPECT_EQ(info.id, order[i]) << i;
    EXPECT_EQ(info.flags, ITEM_FLAG_READOUT) << std::hex << info.id;
    ITEM_STATUS s{};
    s.value = 77;
    Brisol_SetItem(head + 1 + i, &s);
    EXPECT_EQ(s.status, ITEM_STATUS_UNSUPPORTED);
  }
  EXPECT_EQ(Info(CPU_FAN).minimum, 0u) << "code 0: no limit";
  EXPECT_EQ(Info(CPU_OPT_FAN).minimum, 0u) << "follows the CPU fan's record";
  EXPECT_EQ(Info(CHASSIS1_FAN).minimum, 200u);
  EXPECT_EQ(Info(CHASSIS2_FAN).minimum, 600u);
  // The range is 12000 mV plus and minus 10 percent, and the count includes both ends: 13200 -
  // 10800 + 1 = 2401. Temperatures are in tenths of a degree, so the default of 750 below is 75.0.
  ITEM_INFO v12 = Info(V12);
  EXPECT_EQ(v12.minimum, 10800u);
  EXPECT_EQ(v12.count, 2401u);
  EXPECT_EQ(v12.lowLimit, 10800);
  EXPECT_EQ(v12.highLimit, 13200);
  EXPECT_EQ(Info(CPU_TEMP).defaultValue, 750);
}

TEST_F(SensorTest, CpuFanCodeSetsBothCpuFanLimits) {
  SetFanCode(kestrel::FAN_LIMIT_CODE_CPU, 3);
  SetFanCode(kestrel::FAN_LIMIT_CODE_CHASSIS2, 0);
  Load();
  EXPECT_EQ(Info(CPU_FAN).minimum, 400u);
  EXPECT_EQ(Info(CPU_OPT_FAN).minimum, 400u);
  EXPECT_EQ(Info(CHASSIS2_FAN).minimum, 0u);
}

// A fan setup that cannot be read at load gives no limit of 0: the catalogue's minimum stays.
TEST_F(SensorTest, UnreadableFanSetupKeepsTheCataloguesMinimum) {
  // Stored while the mailbox still answers. Code 3 would give 400 if it were read, and a failed
  // read taken for code 0 would give 0, so the 200 expected below can be neither.
  SetFanCode(kestrel::FAN_LIMIT_CODE_CPU, 3);
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(board::RAMB_ADDRESS)), "");
  Load();
  for (ItemId fan : {CPU_FAN, CPU_OPT_FAN, CHASSIS1_FAN, CHASSIS2_FAN}) EXPECT_EQ(Info(fan).minimum, 200u) << fan;
}

// Lock, the sensor's readout registers (a fan's high byte first), release: nothing else.
TEST_F(SensorTest, EachSensorReadsTheBoardsReadingInsideOneLockHold) {
  Load();
  auto& hwm = b.hwMonitor();
  struct Row {
    ItemId id;
    std::vector<uint16_t> ports;
    int32_t expected;
  };
  // Rounds to a whole degree before scaling, since the readout counts whole degrees: 45.4 becomes
  // 45 and then 450, not 454.
  auto tenths = [&](Thermal t) { return int32_t(std::lround(hwm.temperature(t))) * 10; };
  // Voltages can only land on multiples of their step. The 3.3 V rail has 16 mV steps, so it reads
  // 206 * 16 = 3296, while 12 V is exactly 125 * 96.
  const Row rows[] = {
      {CPU_TEMP, {0xA71}, tenths(Thermal::Cpu)},
      {PACKAGE_TEMP, {0xA52}, tenths(Thermal::Package)},
      {BOARD_TEMP, {0xA10}, tenths(Thermal::MotherBoard)},
      {CPU_FAN, {0xA3C, 0xA3D}, int32_t(hwm.rpm(FanHeader::Cpu))},
      {CPU_OPT_FAN, {0xA3E, 0xA3F}, int32_t(hwm.rpm(FanHeader::CpuOpt))},
      {CHASSIS1_FAN, {0xA3A, 0xA3B}, int32_t(hwm.rpm(FanHeader::Chassis1))},
      {CHASSIS2_FAN, {0xA40, 0xA41}, int32_t(hwm.rpm(FanHeader::Chassis2))},
      // The board's default rails, seen through their dividers and back.
      {VCORE, {0xA00}, 1199},
      {V12, {0xA04}, 12000},
      {V5, {0xA01}, 5000},
      {V3_3, {0xA03}, 3296},
      {VDRAM, {0xA0A}, 1200},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.id);
    ITEM_STATUS s = Get(r.id);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, r.expected);
    EXPECT_EQ(WindowReads(), r.ports);
    EXPECT_EQ(b.firmware().lock().word(), 0u) << "released";

    // The FACS is mapped once to take the lock and once to release it, around the reads.
    std::vector<Access> log = b.machine().log().since(mark);
    // Reduces the log to the accesses whose order matters. A fan must give map, unmap, read, read,
    // map, unmap; a read outside the two map pairs would mean the monitor was touched without the
    // lock.
    std::vector<std::string> shape;
    for (const Access& a : log) {
      if (a.kind == AccessKind::Map && a.address == board::FACS_ADDRESS) shape.push_back("map");
      if (a.kind == AccessKind::Unmap && a.address == board::FACS_ADDRESS) shape.push_back("unmap");
      if (a.kind == AccessKind::PortRead && a.address >= 0xA00 && a.address < 0xB00) shape.push_back("read");
    }
    std::vector<std::string> expected = {"map", "unmap"};
    for (size_t i = 0; i < r.ports.size(); ++i) expected.push_back("read");
    expected.insert(expected.end(), {"map", "unmap"});
    EXPECT_EQ(shape, expected);
  }
  EXPECT_TRUE(win32::traceLines().empty());
}

TEST_F(SensorTest, ConversionsOfRawCounts) {
  Load();
  struct Case {
    ItemId id;
    uint8_t reg, high, low;  // low: the fan's low byte
    int32_t expected;
  };
  // Temperatures are signed bytes times ten: 0xFF is -1 and gives -10, 0x80 is -128 and gives
  // -1280. Fans join two bytes, and 0x00A4 = 164 falls under the floor and reads 0 where 165
  // passes unchanged. Only VCORE lifts a raw 0 to one step; V12 keeps 0.
  const Case cases[] = {
      {CPU_TEMP, 0x71, 0x2D, 0, 450},
      {CPU_TEMP, 0x71, 0xFF, 0, -10},
      {PACKAGE_TEMP, 0x52, 0x80, 0, -1280},
      {BOARD_TEMP, 0x10, 0x7F, 0, 1270},
      {CPU_FAN, 0x3C, 0x00, 0xA4, 0},  // below the floor of 165 counts
      {CPU_FAN, 0x3C, 0x00, 0xA5, 165},
      {CHASSIS2_FAN, 0x40, 0x12, 0x34, 18 * 256 + 52},
      {CPU_OPT_FAN, 0x3E, 0xFF, 0xFF, 65535},
      {V12, 0x04, 125, 0, 12000},
      {V12, 0x04, 126, 0, 12096},
      {V5, 0x01, 125, 0, 5000},
      {V3_3, 0x03, 206, 0, 206 * 16},
      {VDRAM, 0x0A, 75, 0, 1200},
      {VCORE, 0x00, 0, 0, 9},  // taken as one step: 8 mV through the divider, rounded up
      {VCORE, 0x00, 135, 0, 1199},
      {VCORE, 0x00, 255, 0, 2264},
      {V12, 0x04, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " raw " << int(c.high) << "/" << int(c.low));
    b.hwMonitor().forceReadout(c.reg, c.high);
    // For sensors of one byte this forces a neighbour's register, for example V5's 0x01 in the
    // VCORE cases. It does not disturb the result, as the item reads only its own port.
    b.hwMonitor().forceReadout(uint8_t(c.reg + 1), c.low);
    ITEM_STATUS s = Get(c.id);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, c.expected);
    // The checks above are EXPECT, not ASSERT, so the release runs even after a mismatch and no
    // forced value leaks into the next case.
    b.hwMonitor().releaseReadout(c.reg);
    b.hwMonitor().releaseReadout(uint8_t(c.reg + 1));
  }
}

struct StalledFanTest : SensorTest {
  StalledFanTest() : SensorTest({"fan.chassis1.stalled=true", "fan.chassis2.present=false"}) {}
};

TEST_F(StalledFanTest, StalledAndMissingFansRead0) {
  Load();
  EXPECT_EQ(Get(CHASSIS1_FAN).value, 0);
  EXPECT_EQ(Get(CHASSIS2_FAN).value, 0);
  // The control: a fan left alone still turns, so the zeros above come from the two settings and
  // not from a monitor that reads 0 throughout.
  EXPECT_GT(Get(CPU_FAN).value, 0);
}

struct FirmwareHoldsLockTest : SensorTest {
  FirmwareHoldsLockTest() : SensorTest({"lock.firmware_holds=true"}) {}
};

// Without the lock the monitor is left alone and the host sees no reading: the dispatcher's
// preset status stays and is traced.
TEST_F(FirmwareHoldsLockTest, ReadingGivesUpWithoutTouchingTheMonitor) {
  Load();
  // Taken after Load so that only the wait inside Get is measured. N tries have N - 1 sleeps
  // between them, hence the bound below.
  uint64_t start = b.machine().clock().now();
  ITEM_STATUS s = Get(CPU_TEMP);
  EXPECT_EQ(s.status, ITEM_STATUS_INVALID);
  EXPECT_EQ(s.value, 0);
  EXPECT_TRUE(WindowReads().empty());
  EXPECT_GE(b.machine().clock().now() - start, kestrel::GLOBAL_LOCK_TRIES - 1) << "one Sleep(1) per retry";
  EXPECT_EQ(win32::traceLines(), std::vector<std::string>{"item 06030012 GetItem function return invalid status\r\n"});
  // In the ACPI global lock word bit 0 is Pending and bit 1 is Owned, so 3 means the firmware
  // still owns it and a waiter has asked to be signalled.
  EXPECT_EQ(b.firmware().lock().word(), 3u) << "Pending left for the firmware's release";
}

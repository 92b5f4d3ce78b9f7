// Super I/O pins and PCH pads, checked in the controller's registers, the pads' DW0 and the trace.
#include "kestrel/hw/gpio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrel/hw/memory.h"
#include "kestrel/tests/board_fixture.h"
#include "regs/pch_gpio_regs.h"
#include "regs/superio_regs.h"

using namespace board;
using namespace kestrel;

namespace {

constexpr uint32_t RAIL_PAD = 0x08000014;  // row 0: port 0x6E, offset 0x0700 + 20 * 16
constexpr uint32_t RAIL_PAD_DW0 = 0xE06E0840;

struct GpioTest : BoardTest {
  explicit GpioTest(std::vector<std::string> settings = {}) : BoardTest(std::move(settings)) {}
  size_t Sessions() {
    size_t n = 0;
    for (const Access& a : Log(AccessKind::PortWrite)) n += a.address == sio::SIO_INDEX && a.value == sio::SIO_EXIT_KEY;
    return n;
  }
  static size_t Traced(const std::string& start) {
    const auto& lines = win32::traceLines();
    return size_t(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
  }
};

struct GpioNoMapTest : GpioTest {
  GpioNoMapTest() : GpioTest({"memory.fail_map_at=0xE06E0000"}) {}
};

}  // namespace

TEST_F(GpioTest, Pin52AsAnOutputDrivingHigh) {
  OemLib::ConfigSioGpio(52, 0, 1);
  SuperIo& s = b.superIo();
  EXPECT_EQ(s.reg(sio::LDN_GPIO_PP_OD, 0xE4) & 0x04, 0);
  EXPECT_EQ(s.reg(sio::LDN_GPIO_2_5, sio::CR_ACTIVATE) & 0x08, 0x08);
  EXPECT_EQ(s.reg(sio::LDN_GPIO_2_5, 0xF4) & 0x04, 0);
  EXPECT_EQ(s.reg(sio::LDN_GPIO_2_5, 0xF5) & 0x04, 0x04);
  EXPECT_TRUE(s.pinIsOutput(52));
  EXPECT_TRUE(s.pinLevel(52));
  EXPECT_EQ(Sessions(), 8u);  // four read-then-write helpers
  EXPECT_EQ(win32::traceLines(),
            (std::vector<std::string>{"OemLib::ConfigSioGpio, Pin = 52, InOut = 0, Level = 1.\r\n"}));
  EXPECT_TRUE(OemLib::ReadSioGpioLevel(52));
}

TEST_F(GpioTest, Pin27AsAnInputLeavesTheDataRegisterAlone) {
  SuperIo& s = b.superIo();
  uint8_t data = s.reg(sio::LDN_GPIO_2_5, 0xE1);
  OemLib::ConfigSioGpio(27, 1, 1);
  EXPECT_EQ(s.reg(sio::LDN_GPIO_PP_OD, 0xE1) & 0x80, 0);
  EXPECT_EQ(s.reg(sio::LDN_GPIO_2_5, sio::CR_ACTIVATE) & 0x01, 0x01);
  EXPECT_EQ(s.reg(sio::LDN_GPIO_2_5, 0xE0) & 0x80, 0x80);
  EXPECT_EQ(s.reg(sio::LDN_GPIO_2_5, 0xE1), data);
  EXPECT_EQ(Sessions(), 6u);
  EXPECT_FALSE(s.pinIsOutput(27));

  s.setPinInput(27, false);
  EXPECT_FALSE(OemLib::ReadSioGpioLevel(27));
  s.setPinInput(27, true);
  EXPECT_TRUE(OemLib::ReadSioGpioLevel(27));
}

TEST_F(GpioTest, PinsPastBit7OrGroup9AreRefusedUntouched) {
  for (uint8_t pin : {18, 100, 255}) {
    win32::clearTrace();
    Remark();
    OemLib::ConfigSioGpio(pin, 0, 1);
    EXPECT_FALSE(OemLib::ReadSioGpioLevel(pin));
    EXPECT_TRUE(Ports().empty()) << int(pin);
    EXPECT_EQ(Traced("Pin Number over 7 or Pin Group over 9.\r\n"), 2u) << int(pin);
  }
}

TEST_F(GpioTest, GroupRegistersComeFromTheGroupTable) {
  uint8_t ldn = 0xEE, data = 0xEE;
  ASSERT_TRUE(SioGpioGroupRegisters(9, &ldn, &data));
  EXPECT_EQ(ldn, 0x07);
  EXPECT_EQ(data, 0xE9);
  ASSERT_TRUE(SioGpioGroupRegisters(0, &ldn, &data));
  EXPECT_EQ(ldn, 0x08);
  EXPECT_EQ(data, 0xE1);
  // past the table: refused, not read from beyond it
  ldn = data = 0xEE;
  EXPECT_FALSE(SioGpioGroupRegisters(10, &ldn, &data));
  EXPECT_EQ(ldn, 0xEE);
}

TEST_F(GpioTest, PadAddressesFollowTheGroupTable) {
  struct {
    uint32_t pad, address;
    const char* trace;
  } table[] = {
      {0x080B000D, 0xE06B0000 + 0x0890 + 13 * 16,
       "PchGpioPadToMmioAddress, GpioPad = 0x80B000D, Pid = 0x6B, Offset = 0x960.\r\n"},
      {0x08070011, 0xE06D0000 + 0x0900 + 17 * 16,
       "PchGpioPadToMmioAddress, GpioPad = 0x8070011, Pid = 0x6D, Offset = 0xA10.\r\n"},
      {RAIL_PAD, RAIL_PAD_DW0, "PchGpioPadToMmioAddress, GpioPad = 0x8000014, Pid = 0x6E, Offset = 0x840.\r\n"},
      {0x08130000, 0xE0690920, "PchGpioPadToMmioAddress, GpioPad = 0x8130000, Pid = 0x69, Offset = 0x920.\r\n"},
  };
  for (const auto& row : table) {
    win32::clearTrace();
    EXPECT_EQ(PchGpioPadToMmioAddress(row.pad), row.address);
    EXPECT_EQ(win32::traceLines(), std::vector<std::string>{row.trace});
  }
  EXPECT_TRUE(Log().empty()) << "an address costs no access";
}

TEST_F(GpioTest, ARailPadSwitchedOnAndOff) {
  ASSERT_EQ(PchGpioSetOutput(RAIL_PAD, 1), HW_SUCCESS);
  EXPECT_EQ(Traced("PchGpioPadToMmioAddress"), 4u);  // two reads, two writes
  EXPECT_TRUE(b.pchGpio().drivesHigh(RAIL_PAD));
  EXPECT_EQ(PchGpioGetDirection(RAIL_PAD), PCH_GPIO_OUTPUT_HIGH);
  // each access maps its own page for one operation
  EXPECT_EQ(Log(AccessKind::Map).size(), 5u);
  EXPECT_EQ(Log(AccessKind::Unmap).size(), 5u);

  ASSERT_EQ(PchGpioSetOutput(RAIL_PAD, 0), HW_SUCCESS);
  EXPECT_FALSE(b.pchGpio().drivesHigh(RAIL_PAD));
  EXPECT_EQ(PchGpioGetDirection(RAIL_PAD), PCH_GPIO_OUTPUT_LOW);

  win32::clearTrace();
  ASSERT_EQ(PchGpioSetInput(RAIL_PAD), HW_SUCCESS);
  EXPECT_EQ(Traced("PchGpioPadToMmioAddress"), 2u);
  EXPECT_EQ(PchGpioGetDirection(RAIL_PAD), PCH_GPIO_INPUT);
  EXPECT_EQ(b.pchGpio().dw0(RAIL_PAD) & (pch::PAD_CFG_DW0_GPIOTXDIS | pch::PAD_CFG_DW0_GPIORXDIS),
            pch::PAD_CFG_DW0_GPIOTXDIS);
}

TEST_F(GpioTest, DirectionCodesFromDw0) {
  struct {
    uint16_t dw0;
    uint8_t code;
  } table[] = {{0x0201, 0x11}, {0x0200, 0x10}, {0x0100, 0x01}, {0x0101, 0x01}, {0x0300, 0x03}, {0x0000, 0x00}};
  for (const auto& row : table) {
    ASSERT_EQ(MemWriteWord(RAIL_PAD_DW0, row.dw0), HW_SUCCESS);
    EXPECT_EQ(PchGpioGetDirection(RAIL_PAD), row.code) << std::hex << row.dw0;
  }
}

TEST_F(GpioTest, InputLevelIsTheRxState) {
  ASSERT_EQ(PchGpioSetInput(RAIL_PAD), HW_SUCCESS);
  b.pchGpio().setInputSource(RAIL_PAD, [] { return true; });
  EXPECT_EQ(PchGpioGetInput(RAIL_PAD), 1);
  b.pchGpio().setInputSource(RAIL_PAD, [] { return false; });
  EXPECT_EQ(PchGpioGetInput(RAIL_PAD), 0);
}

// A group index past the table has no address: nothing is mapped, read or written.
TEST_F(GpioTest, APadOutsideTheGroupTableIsRefused) {
  const uint32_t pad = 0x08140000;
  EXPECT_EQ(PchGpioPadToMmioAddress(pad), 0u);
  EXPECT_EQ(PchGpioSetInput(pad), HW_MAP_FAILED);
  EXPECT_EQ(PchGpioSetOutput(pad, 1), HW_MAP_FAILED);
  EXPECT_EQ(PchGpioGetInput(pad), 0);
  EXPECT_EQ(PchGpioGetDirection(pad), PCH_GPIO_BOTH_ENABLED);
  EXPECT_TRUE(Log().empty());
}

// A pad whose page cannot be mapped is not written with a byte that was never read.
TEST_F(GpioNoMapTest, AnUnreadablePadIsNotWritten) {
  uint32_t before = b.pchGpio().dw0(RAIL_PAD);
  EXPECT_EQ(PchGpioSetOutput(RAIL_PAD, 1), HW_MAP_FAILED);
  EXPECT_EQ(PchGpioSetInput(RAIL_PAD), HW_MAP_FAILED);
  EXPECT_EQ(b.pchGpio().dw0(RAIL_PAD), before);
  EXPECT_TRUE(Log(AccessKind::MmioWrite).empty());
  EXPECT_EQ(PchGpioGetInput(RAIL_PAD), 0);
}

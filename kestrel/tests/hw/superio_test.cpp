// Super I/O configuration sessions and hardware-monitor banks, as the controller's ports saw them.
#include "kestrel/hw/superio.h"

#include <gtest/gtest.h>

#include <vector>

#include "kestrel/tests/board_fixture.h"
#include "regs/superio_regs.h"

using namespace board;
using namespace kestrel;
using namespace sio;

namespace {

struct SuperIoTest : BoardTest {
  // The session's opening: both keys, then the device select, then the register index.
  static std::vector<Access> Open(uint8_t ldn, uint8_t reg) {
    return {Out(SIO_INDEX, SIO_ENTER_KEY), Out(SIO_INDEX, SIO_ENTER_KEY), Out(SIO_INDEX, CR_LDN), Out(SIO_DATA, ldn),
            Out(SIO_INDEX, reg)};
  }
  static std::vector<Access> Session(uint8_t ldn, uint8_t reg, std::vector<Access> data) {
    std::vector<Access> out = Open(ldn, reg);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(Out(SIO_INDEX, SIO_EXIT_KEY));
    return out;
  }
  static std::vector<Access> Cat(std::vector<Access> a, const std::vector<Access>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

}  // namespace

TEST_F(SuperIoTest, ReadAndWriteAreOneSessionEach) {
  SioWrite(LDN_GPIO_2_5, 0xF4, 0x3C);
  uint8_t value = 0;
  SioRead(LDN_GPIO_2_5, 0xF4, &value);
  EXPECT_EQ(value, 0x3C);
  EXPECT_EQ(b.superIo().reg(LDN_GPIO_2_5, 0xF4), 0x3C);
  EXPECT_EQ(Ports(),
            Cat(Session(LDN_GPIO_2_5, 0xF4, {Out(SIO_DATA, 0x3C)}), Session(LDN_GPIO_2_5, 0xF4, {In(SIO_DATA, 0x3C)})));
  EXPECT_FALSE(b.superIo().configMode());
}

TEST_F(SuperIoTest, AGlobalRegisterIsReadWhateverDeviceTheSessionSelects) {
  uint8_t a = 0, c = 0;
  SioRead(LDN_GPIO_6_9, CR_FAN_CTRL_CFG, &a);
  SioRead(LDN_ACPI, CR_FAN_CTRL_CFG, &c);
  EXPECT_EQ(a, b.superIo().global(CR_FAN_CTRL_CFG));
  EXPECT_EQ(c, a);
  EXPECT_EQ(Ports(), Cat(Session(LDN_GPIO_6_9, CR_FAN_CTRL_CFG, {In(SIO_DATA, a)}),
                         Session(LDN_ACPI, CR_FAN_CTRL_CFG, {In(SIO_DATA, a)})));
}

TEST_F(SuperIoTest, SetAndClearBitsReadModifyWriteInsideOneSession) {
  struct {
    uint8_t before, mask;
    bool set;
    uint8_t after;
  } table[] = {
      {0x0F, 0x30, true, 0x3F},
      {0x0F, 0x03, false, 0x0C},
      {0x5A, 0x00, true, 0x5A},
      {0x5A, 0x00, false, 0x5A},
  };
  for (const auto& row : table) {
    SioWrite(LDN_GPIO_2_5, 0xF4, row.before);
    Remark();
    if (row.set)
      SioSetBits(LDN_GPIO_2_5, 0xF4, row.mask);
    else
      SioClearBits(LDN_GPIO_2_5, 0xF4, row.mask);
    // a zero mask still writes the value back
    EXPECT_EQ(Ports(), Session(LDN_GPIO_2_5, 0xF4, {In(SIO_DATA, row.before), Out(SIO_DATA, row.after)}));
    EXPECT_EQ(b.superIo().reg(LDN_GPIO_2_5, 0xF4), row.after);
  }
}

TEST_F(SuperIoTest, BitHelpersUseTwoSessionsAndKeepTheOtherBits) {
  SioWrite(LDN_GPIO_2_5, 0xF4, 0xA5);
  Remark();
  SioWriteBit(LDN_GPIO_2_5, 0xF4, 1, 1);
  EXPECT_EQ(b.superIo().reg(LDN_GPIO_2_5, 0xF4), 0xA7);
  EXPECT_EQ(Ports(),
            Cat(Session(LDN_GPIO_2_5, 0xF4, {In(SIO_DATA, 0xA5)}), Session(LDN_GPIO_2_5, 0xF4, {Out(SIO_DATA, 0xA7)})));
  SioWriteBit(LDN_GPIO_2_5, 0xF4, 7, 0);
  EXPECT_EQ(b.superIo().reg(LDN_GPIO_2_5, 0xF4), 0x27);

  SioWrite(LDN_GPIO_PP_OD, 0xE4, 0xFF);
  SioClearDriveBit(0xE4, 2);
  EXPECT_EQ(b.superIo().reg(LDN_GPIO_PP_OD, 0xE4), 0xFB);
  uint8_t before = b.superIo().reg(LDN_GPIO_6_9, CR_ACTIVATE);
  SioSetActivateBits(LDN_GPIO_6_9, 0x08);
  EXPECT_EQ(b.superIo().reg(LDN_GPIO_6_9, CR_ACTIVATE), before | 0x08);
}

TEST_F(SuperIoTest, BankSelectReplacesTheLowNibbleOnly) {
  ASSERT_EQ(b.hwMonitor().bankSelect(), HWM_BANK_SELECT_RESET);
  HwmSelectBank(0x1C);
  EXPECT_EQ(b.hwMonitor().bankSelect(), 0x8C);
  EXPECT_EQ(Ports(), (std::vector<Access>{Out(HWM_INDEX, HWM_BANK_SELECT), In(HWM_DATA, 0x80),
                                          Out(HWM_INDEX, HWM_BANK_SELECT), Out(HWM_DATA, 0x8C)}));
}

TEST_F(SuperIoTest, MonitorRegistersAreReachedThroughTheirBankWhichStaysSelected) {
  HwmWrite(HWM_BANK_CPUFAN, FAN_TARGET_TEMP, 55);
  EXPECT_EQ(b.hwMonitor().bankRegister(HWM_BANK_CPUFAN, FAN_TARGET_TEMP), 55);
  Remark();
  uint8_t value = 0;
  HwmRead(HWM_BANK_CPUFAN, FAN_TARGET_TEMP, &value);
  EXPECT_EQ(value, 55);
  uint8_t select = 0x80 | HWM_BANK_CPUFAN;
  EXPECT_EQ(Ports(),
            (std::vector<Access>{Out(HWM_INDEX, HWM_BANK_SELECT), In(HWM_DATA, select), Out(HWM_INDEX, HWM_BANK_SELECT),
                                 Out(HWM_DATA, select), Out(HWM_INDEX, FAN_TARGET_TEMP), In(HWM_DATA, 55)}));
  EXPECT_EQ(b.hwMonitor().bankSelect(), select);
}

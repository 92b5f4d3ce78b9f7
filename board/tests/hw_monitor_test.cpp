#include <gtest/gtest.h>

#include <cmath>

#include "board/board.h"
#include "board/tests/superio_bus.h"
#include "regs/rails_regs.h"

using namespace board;
using namespace board::test;
using namespace sio;

namespace {
void setManual(Machine& m, uint8_t bank, uint8_t duty) {
  hwmWrite(m, bank, FAN_MODE, FAN_MODE_MANUAL << FAN_MODE_SHIFT);
  hwmWrite(m, bank, FAN_OUT_VALUE, duty);
}
}  // namespace

TEST(HwMonitor, BankSelectReplacesOnlyTheLowNibbleAndBanksAreSeparate) {
  Board b;
  Machine& m = b.machine();
  EXPECT_EQ(b.hwMonitor().bankSelect(), HWM_BANK_SELECT_RESET);
  hwmWrite(m, 0x05, 0x60, 0x11);
  hwmWrite(m, 0x1C, 0x60, 0x22);  // only the low four bits count: bank 0x0C
  EXPECT_EQ(b.hwMonitor().bankSelect(), HWM_BANK_SELECT_RESET | 0x0C);
  EXPECT_EQ(hwmRead(m, 0x05, 0x60), 0x11);
  EXPECT_EQ(b.hwMonitor().bankRegister(0x0C, 0x60), 0x22);
  // CR4E is the same register in every bank.
  m.portWrite(HWM_INDEX, 1, HWM_BANK_SELECT);
  m.portWrite(HWM_DATA, 1, 0x73);
  EXPECT_EQ(hwmRead(m, 0x09, HWM_BANK_SELECT), 0x79);
}

TEST(HwMonitor, ReadoutWindowShowsRailsThroughTheirDividersAndIgnoresWrites) {
  Board b;
  Machine& m = b.machine();
  struct Case {
    uint8_t reg, raw;
  } cases[] = {{RD_VCORE, 135}, {RD_VIN0, 125}, {RD_VIN1, 125}, {RD_3VCC, 206}, {RD_VDRAM, 75}};
  for (const Case& c : cases) EXPECT_EQ(readout(m, c.reg), c.raw) << std::hex << int(c.reg);
  m.portWrite(HWM_WINDOW + RD_VCORE, 1, 0);
  EXPECT_EQ(readout(m, RD_VCORE), 135);
  b.hwMonitor().setRail(VoltageInput::V12, 12096);
  EXPECT_EQ(readout(m, RD_VIN0), 126);
  b.hwMonitor().setRail(VoltageInput::V12, 40000);
  EXPECT_EQ(readout(m, RD_VIN0), 255);  // the input saturates
}

TEST(HwMonitor, CoreAndMemoryInputsFollowTheirRegulators) {
  Board b({.settings = {"vr.core_request_vid=0xD3", "hwm.rail.vcore_mv=500"}});
  uint32_t mv = b.vrController().millivolts(VrController::Rail::Core);
  EXPECT_NE(mv, 1200u);
  EXPECT_EQ(readout(b.machine(), RD_VCORE), std::lround(mv * 909.0 / 1009 / 8));
  EXPECT_EQ(readout(b.machine(), RD_VDRAM), b.railController().microvolts(rails::RAILS_VDDQ) / 1000 / 16);
}

TEST(HwMonitor, PinnedReadoutsComeFromTheKnobAndTemperaturesAreSignedBytes) {
  Board b({.settings = {"hwm.force_readout=0x7180,0x10FF,0x3C00,0x3DA4,0x12345"}});
  Machine& m = b.machine();
  EXPECT_TRUE(m.events().contains("hwm.force_readout: 0x12345 is not 0xRRVV, ignored"));
  EXPECT_EQ(readout(m, RD_CPU_TEMP), 0x80);
  EXPECT_EQ(readout(m, RD_SYSTIN), 0xFF);
  EXPECT_EQ(readoutWord(m, RD_FAN_CPUFAN), 0x00A4);
  b.hwMonitor().releaseReadout(RD_CPU_TEMP);
  EXPECT_EQ(int8_t(readout(m, RD_CPU_TEMP)), 25 + 12 + 6);  // ambient, idle rise, 10 % load

  Board cold({.settings = {"hwm.ambient_c=-60"}});
  EXPECT_EQ(int8_t(readout(cold.machine(), RD_SYSTIN)), -60 + 8 + 1);
  Board hot({.settings = {"hwm.ambient_c=120", "hwm.load_percent=100"}});
  EXPECT_EQ(int8_t(readout(hot.machine(), RD_CPU_TEMP)), 127);  // clamps at the top of the byte
}

TEST(HwMonitor, TemperaturesFollowTheLoadWithTheirTimeConstant) {
  Board b({.settings = {"hwm.load_percent=0", "hwm.thermal_tau_ms=4000"}});
  Machine& m = b.machine();
  EXPECT_EQ(int8_t(readout(m, RD_CPU_TEMP)), 37);
  b.hwMonitor().setLoad(100);
  m.clock().advance(4000);  // one time constant: 63 % of the 60 degree step
  EXPECT_NEAR(b.hwMonitor().temperature(Thermal::Cpu), 37 + 60 * (1 - std::exp(-1.0)), 0.5);
  m.clock().advance(40000);
  EXPECT_EQ(int8_t(readout(m, RD_CPU_TEMP)), 97);
  EXPECT_EQ(int8_t(readout(m, RD_PECI_AGENT0)), 25 + 15 + 65);
}

TEST(Fans, ManualDutySpinsTheFanUpOverItsSpinUpTimeAndLowDutyStallsIt) {
  Board b({.settings = {"fan.cpu.spin_up_ms=3000", "fan.cpu.max_rpm=2000", "fan.cpu.min_duty=50"}});
  Machine& m = b.machine();
  setManual(m, HWM_BANK_CPUFAN, 0);
  m.clock().advance(60000);
  EXPECT_EQ(readoutWord(m, RD_FAN_CPUFAN), 0);
  setManual(m, HWM_BANK_CPUFAN, 0xFF);
  m.clock().advance(1000);
  uint16_t early = readoutWord(m, RD_FAN_CPUFAN);
  EXPECT_GT(early, 1000);
  EXPECT_LT(early, 1500);  // 1 - e^-1 of the way
  m.clock().advance(2000);
  EXPECT_GE(readoutWord(m, RD_FAN_CPUFAN), 1900);  // within 5 % after the spin-up time
  m.clock().advance(30000);
  EXPECT_EQ(readoutWord(m, RD_FAN_CPUFAN), 2000);
  EXPECT_EQ(hwmRead(m, HWM_BANK_CPUFAN, FAN_OUT_VALUE), 0xFF);
  // The tachometer count is the clock over the speed.
  EXPECT_EQ(
      hwmRead(m, HWM_BANK_FAN_COUNT, FANIN_COUNT_CPUFAN) << 8 | hwmRead(m, HWM_BANK_FAN_COUNT, FANIN_COUNT_CPUFAN + 1),
      1350000 / 2000);
  setManual(m, HWM_BANK_CPUFAN, 49);  // below the fan's minimum
  m.clock().advance(30000);
  EXPECT_EQ(readoutWord(m, RD_FAN_CPUFAN), 0);
  EXPECT_EQ(hwmRead(m, HWM_BANK_FAN_COUNT, FANIN_COUNT_CPUFAN), 0xFF);
  setManual(m, HWM_BANK_CPUFAN, 0x80);
  m.clock().advance(30000);
  EXPECT_EQ(readoutWord(m, RD_FAN_CPUFAN), 1004);  // 2000 * 128 / 255
}

TEST(Fans, AbsentAndBlockedFansShowNoSpeed) {
  Board b({.settings = {"fan.chassis1.present=false", "fan.chassis2.stalled=true"}});
  Machine& m = b.machine();
  EXPECT_EQ(readoutWord(m, RD_FAN_SYSFAN), 0);
  EXPECT_EQ(readoutWord(m, RD_FAN_AUXFAN), 0);
  EXPECT_EQ(readoutWord(m, RD_FAN_CPUOPT), 0);  // no fan on the CPU OPT header by default
  EXPECT_GT(readoutWord(m, RD_FAN_CPUFAN), 0);
  EXPECT_EQ(hwmRead(m, HWM_BANK_FAN_COUNT, FANIN_COUNT_AUXFAN + 1), 0xFF);
}

TEST(Fans, SmartFanFollowsItsCurveOverTheSoftwareTemperatureInput) {
  Board b;
  Machine& m = b.machine();
  hwmWrite(m, HWM_BANK_SYSFAN, FAN_TEMP_SEL, TSRC_SOFTWARE);
  // Default curve: 30/45/60/75 C to duty 0x50/0x80/0xC0/0xFF, full from 85 C.
  struct Case {
    uint8_t temp, duty;
  } cases[] = {{0, 0x50}, {30, 0x50}, {45, 0x80}, {50, 0x95}, {75, 0xFF}, {80, 0xFF}, {85, 0xFF}};
  for (const Case& c : cases) {
    hwmWrite(m, HWM_BANK_SOFT_TEMP, SOFT_TEMP_SYSFAN, c.temp);
    m.clock().advance(100);
    EXPECT_EQ(hwmRead(m, HWM_BANK_SYSFAN, FAN_OUT_VALUE), c.duty) << int(c.temp);
  }
  // A raised point takes effect; the other controllers keep their own sources.
  hwmWrite(m, HWM_BANK_SOFT_TEMP, SOFT_TEMP_SYSFAN, 80);
  hwmWrite(m, HWM_BANK_SYSFAN, SF4_DUTY_1 + 3, 0xE0);
  m.clock().advance(100);
  EXPECT_EQ(hwmRead(m, HWM_BANK_SYSFAN, FAN_OUT_VALUE), 0xE0);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_AUXFAN), 93);  // motherboard at 34 C
}

TEST(Fans, MultipleSourcesTakeTheHottestAndNoneCountsAsCold) {
  Board b({.settings = {"hwm.load_percent=100"}});  // CPU 97 C, motherboard 43 C
  Machine& m = b.machine();
  hwmWrite(m, HWM_BANK_AUXFAN, FAN_TEMP_SEL, TSRC_SYSTIN);
  hwmWrite(m, HWM_BANK_AUXFAN, FAN_TEMP_SEL_2, TSRC_SOFTWARE);
  hwmWrite(m, HWM_BANK_SOFT_TEMP, SOFT_TEMP_AUXFAN, 60);
  m.clock().advance(100);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_AUXFAN), 122);  // 43 C on the default curve
  hwmWrite(m, HWM_BANK_AUXFAN, FAN_MULTI_SRC, MULTI_SRC_EN);
  m.clock().advance(100);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_AUXFAN), 0xC0);  // the software input's 60 C
  hwmWrite(m, HWM_BANK_AUXFAN, FAN_TEMP_SEL_3, TSRC_CPU);
  m.clock().advance(100);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_AUXFAN), 0xFF);
  for (uint8_t reg : {FAN_TEMP_SEL, FAN_TEMP_SEL_2, FAN_TEMP_SEL_3}) hwmWrite(m, HWM_BANK_AUXFAN, reg, TSRC_NONE);
  m.clock().advance(100);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_AUXFAN), 0x50);
}

TEST(Fans, ControllerKeepsItsSettingsWhileTheUpdateGateIsClosed) {
  Board b;
  Machine& m = b.machine();
  sioWrite(m, LDN_ACPI, CR_FAN_CTRL_CFG, 0);
  setManual(m, HWM_BANK_SYSFAN, 0x20);
  m.clock().advance(500);
  EXPECT_NE(b.hwMonitor().duty(HWM_BANK_SYSFAN), 0x20);
  sioWrite(m, LDN_ACPI, CR_FAN_CTRL_CFG, FAN_CTRL_CFG_UPDATE);
  m.clock().advance(100);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_SYSFAN), 0x20);
}

TEST(Fans, ThermalCruiseStepsTheDutyTowardsItsTarget) {
  Board b;
  Machine& m = b.machine();
  hwmWrite(m, HWM_BANK_SYSFAN, FAN_TEMP_SEL, TSRC_SOFTWARE);
  hwmWrite(m, HWM_BANK_SOFT_TEMP, SOFT_TEMP_SYSFAN, 60);  // target 50 +- 2
  hwmWrite(m, HWM_BANK_SYSFAN, FAN_STEP_UP_TIME, 2);      // one step per 200 ms
  hwmWrite(m, HWM_BANK_SYSFAN, FAN_MODE, FAN_MODE_THERMAL_CRUISE << FAN_MODE_SHIFT);
  uint8_t start = b.hwMonitor().duty(HWM_BANK_SYSFAN);
  m.clock().advance(2000);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_SYSFAN), start + 10);
  hwmWrite(m, HWM_BANK_SOFT_TEMP, SOFT_TEMP_SYSFAN, 51);  // within tolerance: holds
  m.clock().advance(2000);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_SYSFAN), start + 10);
  hwmWrite(m, HWM_BANK_SOFT_TEMP, SOFT_TEMP_SYSFAN, 20);  // cold: down to the stop value
  m.clock().advance(60000);
  EXPECT_EQ(b.hwMonitor().duty(HWM_BANK_SYSFAN), 0x40);
}

TEST(Fans, HeaderModeLinesDecideHowEachFanTypeFollowsTheDuty) {
  Board b;
  Machine& m = b.machine();
  PchGpio& gpio = b.pchGpio();
  setManual(m, HWM_BANK_SYSFAN, 0x80);
  setManual(m, HWM_BANK_AUXFAN, 0x80);
  m.clock().advance(30000);
  // PWM headers: the 4-pin chassis fan 1 follows the duty, the 3-pin chassis fan 2 runs flat out.
  EXPECT_TRUE(b.hwMonitor().headerPwm(FanHeader::Chassis1));
  EXPECT_EQ(readoutWord(m, RD_FAN_SYSFAN), 602);
  EXPECT_EQ(readoutWord(m, RD_FAN_AUXFAN), 1000);
  EXPECT_TRUE(memReadByte(m, padAddress(pch::PAD_CHASSIS2_FAN_SENSE)) & pch::PAD_CFG_DW0_GPIORXSTATE);
  // DC mode: line A low. The header's voltage follows the duty for both.
  sioGpioConfig(m, 26, false, false);
  sioGpioConfig(m, 27, false, false);
  m.clock().advance(30000);
  EXPECT_FALSE(b.hwMonitor().headerPwm(FanHeader::Chassis2));
  EXPECT_FALSE(memReadByte(m, padAddress(pch::PAD_CHASSIS2_FAN_SENSE)) & pch::PAD_CFG_DW0_GPIORXSTATE);
  EXPECT_TRUE(gpio.dw0(pch::PAD_CHASSIS1_FAN_SENSE) & pch::PAD_CFG_DW0_GPIORXSTATE);  // the other header stays PWM
  EXPECT_EQ(readoutWord(m, RD_FAN_AUXFAN), 502);
  // Back to PWM: line A high, line C released.
  sioGpioConfig(m, 26, false, true);
  sioGpioConfig(m, 27, true, false);
  m.clock().advance(30000);
  EXPECT_TRUE(gpio.dw0(pch::PAD_CHASSIS2_FAN_SENSE) & pch::PAD_CFG_DW0_GPIORXSTATE);
  EXPECT_EQ(readoutWord(m, RD_FAN_AUXFAN), 1000);
}

TEST(HwMonitor, BoardDescriptionShowsTheDevicesAndTheirReadings) {
  Board b;
  std::string text = b.describe();
  for (const char* part :
       {"super i/o", "0295-0296  hardware monitor index/data", "0a00-0aff  hardware monitor readout",
        "CPU 43 C, board 34 C, fans 957/0/438/1000 rpm", "e0690000-e06effff  mmio  pch gpio communities"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(HwMonitor, FirmwareFanPassLeavesItsBankSelected) {
  Board b;
  Machine& m = b.machine();
  hwmSelectBank(m, HWM_BANK_SOFT_TEMP);
  size_t mark = m.log().mark();
  b.hwMonitor().firmwareFanPass();
  EXPECT_EQ(m.log().since(mark).size(), 0u);  // another agent: not the driver's traffic
  EXPECT_EQ(b.hwMonitor().bankSelect() & 0x0F, HWM_BANK_AUXFAN);
  EXPECT_EQ(m.portRead(HWM_INDEX, 1), FAN_OUT_VALUE);
}

// The chassis headers' low-speed switches: an enabled header gives its fan a share of the drive.
// The AUX switch's pin serves another function until CR2C bit 3 is cleared.
TEST(Fans, LowSpeedSwitchesSlowTheirHeadersFans) {
  Board b({.settings = {"hwm.low_speed_percent=50"}});
  Machine& m = b.machine();
  setManual(m, HWM_BANK_SYSFAN, 0xFF);
  setManual(m, HWM_BANK_AUXFAN, 0xFF);
  m.clock().advance(30000);
  EXPECT_EQ(readoutWord(m, RD_FAN_SYSFAN), 1200);
  EXPECT_EQ(readoutWord(m, RD_FAN_AUXFAN), 1000);
  EXPECT_EQ(sioRead(m, LDN_ACPI, CR_MULTI_FUNC_2C) & MULTI_FUNC_2C_AUX_EQ, MULTI_FUNC_2C_AUX_EQ) << "at power-on";

  sioWrite(m, LDN_ACPI, CR_FAN_EQ_ENABLE, FAN_EQ_SYSFAN | FAN_EQ_AUXFAN);
  m.clock().advance(30000);
  EXPECT_TRUE(b.hwMonitor().headerLowSpeed(FanHeader::Chassis1));
  EXPECT_FALSE(b.hwMonitor().headerLowSpeed(FanHeader::Chassis2));
  EXPECT_EQ(readoutWord(m, RD_FAN_SYSFAN), 600);
  EXPECT_EQ(readoutWord(m, RD_FAN_AUXFAN), 1000);

  sioWrite(m, LDN_GPIO_6_9, CR_MULTI_FUNC_2C, 0);  // a global register, whatever the device
  m.clock().advance(30000);
  EXPECT_EQ(readoutWord(m, RD_FAN_AUXFAN), 500);
  EXPECT_NEAR(readoutWord(m, RD_FAN_CPUFAN), 2000.0 * b.hwMonitor().duty(HWM_BANK_CPUFAN) / 255, 1) << "no switch";

  sioWrite(m, LDN_ACPI, CR_FAN_EQ_ENABLE, 0);
  m.clock().advance(30000);
  EXPECT_EQ(readoutWord(m, RD_FAN_SYSFAN), 1200);
}

// The firmware's fan control: a pass every period under the global lock, kept for the hold time;
// a lock someone else owns makes it wait for the release signal.
TEST(Fans, FirmwareFanControlRunsItsPassesUnderTheGlobalLock) {
  Board b({.settings = {"firmware.fan_period_ms=100", "firmware.fan_hold_ms=30"}});
  Machine& m = b.machine();
  GlobalLockAgent& lock = b.firmware().lock();
  m.clock().advance(99);
  EXPECT_EQ(b.fanControl().passes(), 0u);
  EXPECT_EQ(lock.word(), 0u);
  hwmSelectBank(m, 0x05);
  m.clock().advance(1);
  EXPECT_EQ(b.fanControl().passes(), 1u);
  EXPECT_EQ(lock.word(), GLOBAL_LOCK_OWNED);
  EXPECT_NE(b.hwMonitor().bankSelect() & 0x0F, 0x05) << "the pass moved the bank select";
  m.clock().advance(30);
  EXPECT_EQ(lock.word(), 0u);
  m.clock().advance(1000);
  EXPECT_EQ(b.fanControl().passes(), 11u);

  // Software owns the lock: the firmware sets Pending and runs its pass once it is released.
  uint32_t* word = b.firmware().acpi().globalLockWord();
  *word = GLOBAL_LOCK_OWNED;
  m.clock().advance(100);
  EXPECT_EQ(*word, GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING);
  EXPECT_EQ(b.fanControl().passes(), 11u);
  *word = 0;
  m.portWrite(PMBASE + 0x30, 1, m.portRead(PMBASE + 0x30, 1) | SMI_EN_BIOS_RLS);  // the release signal
  EXPECT_EQ(b.fanControl().passes(), 12u);
  EXPECT_EQ(*word, GLOBAL_LOCK_OWNED);
}

#pragma once
// Register map of the board's Super I/O controller: the configuration space behind 0x2E/0x2F
// (global registers CR00-CR2F, logical devices selected through CR07, each with CR30-CRFF), the
// hardware monitor's banked index/data pair and its readout window. Shared by the board model,
// the library code that drives the controller and the tests.
#include <cstdint>

namespace sio {

// --- Configuration space ------------------------------------------------------------------
constexpr uint16_t SIO_INDEX = 0x2E, SIO_DATA = 0x2F;
constexpr uint8_t SIO_ENTER_KEY = 0x87;  // written twice to SIO_INDEX
constexpr uint8_t SIO_EXIT_KEY = 0xAA;   // written once to SIO_INDEX

// Global registers, the same whatever logical device is selected.
constexpr uint8_t CR_LDN = 0x07;  // logical device select
constexpr uint8_t CR_FAN_CTRL_CFG = 0x28;
constexpr uint8_t FAN_CTRL_CFG_UPDATE = 0x10;  // clear while rewriting fan controller registers
constexpr uint8_t CR_MULTI_FUNC_2C = 0x2C;
constexpr uint8_t MULTI_FUNC_2C_AUX_EQ = 0x08;  // set: the AUX fan's EQ pin serves its other function
constexpr uint8_t CR_GLOBAL_LAST = 0x2F;

// Per logical device.
constexpr uint8_t CR_ACTIVATE = 0x30;

// Per logical device with I/O decode.
constexpr uint8_t CR_IO_BASE_HI = 0x60;  // base address, high byte
constexpr uint8_t CR_IO_BASE_LO = 0x61;  // base address, low byte
constexpr uint8_t CR_IRQ = 0x70;         // bits 3-0 interrupt line

// Logical devices.
constexpr uint8_t LDN_UARTA = 0x02;       // serial port A
constexpr uint8_t UARTA_ACTIVATE = 0x01;  // CR30 bit 0: the port decodes its base
constexpr uint8_t UARTA_RESET_IRQ = 4;
constexpr uint16_t UART_REGISTER_COUNT = 8;
constexpr uint8_t LDN_GPIO_6_9 = 0x07;  // GPIO groups 6-9
constexpr uint8_t LDN_WDT1_GPIO_0_1 = 0x08;
constexpr uint8_t LDN_GPIO_2_5 = 0x09;
constexpr uint8_t LDN_ACPI = 0x0D;
constexpr uint8_t LDN_GPIO_PP_OD = 0x0F;  // GPIO drive type: 1 = open drain, 0 = push-pull
constexpr unsigned LDN_COUNT = 16;

// Watchdog (WDT1), logical device 8 with its routing in logical device 0x0D.
constexpr uint8_t WDT1_ACTIVATE = 0x10;        // LDN 8 CR30 bit 4: the counter runs
constexpr uint8_t CR_WDT1_COUNTER = 0xF9;      // LDN 8: time left in units; writing reloads, 0 stops
constexpr uint8_t CR_WDT_ROUTING = 0xF0;       // LDN 0x0D
constexpr uint8_t WDT_ROUTING_RESET = 0x08;    // expiry asserts the board reset
constexpr uint8_t WDT_ROUTING_MINUTES = 0x10;  // counter unit is a minute, else a second

// Low-speed (EQ) switch of the chassis fan headers, LDN 0x0D: an enabled header puts out a share
// of its drive only. The AUX fan's switch works only while CR2C bit 3 is clear.
constexpr uint8_t CR_FAN_EQ_ENABLE = 0xE1;
constexpr uint8_t FAN_EQ_SYSFAN = 0x01, FAN_EQ_AUXFAN = 0x08;

// GPIO groups: pin number = group * 10 + bit. Direction bit 1 = input, 0 = output.
struct SioGpioGroup {
  uint8_t driveTypeReg;  // in LDN_GPIO_PP_OD
  uint8_t ldn;
  uint8_t activateMask;  // in the group's CR30
  uint8_t directionReg;
  uint8_t dataReg;
};
constexpr SioGpioGroup SIO_GPIO_GROUPS[10] = {
    {0xE9, 0x08, 0x02, 0xE0, 0xE1},  // group 0
    {0xE0, 0x08, 0x80, 0xF0, 0xF1},  // group 1
    {0xE1, 0x09, 0x01, 0xE0, 0xE1},  // group 2
    {0xE2, 0x09, 0x02, 0xE4, 0xE5},  // group 3
    {0xE3, 0x09, 0x04, 0xF0, 0xF1},  // group 4
    {0xE4, 0x09, 0x08, 0xF4, 0xF5},  // group 5
    {0xE5, 0x07, 0x01, 0xF4, 0xF5},  // group 6
    {0xE6, 0x07, 0x02, 0xE0, 0xE1},  // group 7
    {0xE7, 0x07, 0x04, 0xE4, 0xE5},  // group 8
    {0xEA, 0x07, 0x08, 0xE8, 0xE9},  // group 9
};
constexpr unsigned SIO_GPIO_GROUP_COUNT = 10;

// --- Hardware monitor, banked index/data pair ---------------------------------------------
constexpr uint16_t HWM_INDEX = 0x295, HWM_DATA = 0x296;
constexpr uint8_t HWM_BANK_SELECT = 0x4E;  // in every bank; bits 3-0 bank, bits 7-4 kept
constexpr uint8_t HWM_BANK_SELECT_RESET = 0x80;
constexpr unsigned HWM_BANK_COUNT = 16;

// Fan controller banks.
constexpr uint8_t HWM_BANK_SYSFAN = 0x01;  // chassis fan 1
constexpr uint8_t HWM_BANK_CPUFAN = 0x02;  // CPU fan and CPU OPT fan
constexpr uint8_t HWM_BANK_AUXFAN = 0x08;  // chassis fan 2
// Registers of a fan controller bank.
constexpr uint8_t FAN_TEMP_SEL = 0x00;  // bits 4-0 source code; bits 7-5 kept
constexpr uint8_t TEMP_SEL_MASK = 0x1F;
constexpr uint8_t FAN_MODE = 0x02;  // bits 7-4 control mode
constexpr uint8_t FAN_MODE_SHIFT = 4;
constexpr uint8_t FAN_MODE_MANUAL = 0x0;
constexpr uint8_t FAN_MODE_THERMAL_CRUISE = 0x1;
constexpr uint8_t FAN_MODE_SMART_FAN_IV = 0x4;
constexpr uint8_t FAN_STEP_UP_TIME = 0x03;    // thermal cruise, in 100 ms
constexpr uint8_t FAN_STEP_DOWN_TIME = 0x04;  // thermal cruise, in 100 ms
constexpr uint8_t FAN_TARGET_TEMP = 0x05;     // thermal cruise, degrees C
constexpr uint8_t FAN_TOLERANCE = 0x06;       // thermal cruise, bits 2-0 degrees C
constexpr uint8_t FAN_STOP_VALUE = 0x08;      // thermal cruise floor
constexpr uint8_t FAN_OUT_VALUE = 0x09;       // manual duty written; reads the duty in force
constexpr uint8_t FAN_TEMP_SEL_2 = 0x1D;      // bits 4-0; bits 7-5 kept
constexpr uint8_t FAN_TEMP_SEL_3 = 0x1E;      // bits 4-0; bits 7-5 kept
constexpr uint8_t FAN_MULTI_SRC = 0x1F;
constexpr uint8_t MULTI_SRC_EN = 0x01;       // the hottest of the three sources counts
constexpr uint8_t SF4_TEMP_1 = 0x21;         // four temperature points, 0x21-0x24, degrees C
constexpr uint8_t SF4_DUTY_1 = 0x27;         // four duty points, 0x27-0x2A
constexpr uint8_t FAN_CRITICAL_TEMP = 0x38;  // full duty at and above, degrees C

// Temperature source codes of FAN_TEMP_SEL and its second and third forms.
constexpr uint8_t TSRC_SYSTIN = 0x01;
constexpr uint8_t TSRC_CPUTIN = 0x02;
constexpr uint8_t TSRC_AUXTIN0 = 0x03;
constexpr uint8_t TSRC_AUXTIN3 = 0x07;
constexpr uint8_t TSRC_SOFTWARE = 0x0B;  // the controller's own software temperature input
constexpr uint8_t TSRC_PECI_AGENT0 = 0x10;
constexpr uint8_t TSRC_CPU = 0x1C;
constexpr uint8_t TSRC_NONE = 0x1F;

// Software temperature inputs, one per controller, degrees C.
constexpr uint8_t HWM_BANK_SOFT_TEMP = 0x0C;
constexpr uint8_t SOFT_TEMP_SYSFAN = 0x2F, SOFT_TEMP_CPUFAN = 0x31, SOFT_TEMP_AUXFAN = 0x35;

// Fan tachometer counts (bank 4): 1350000 / RPM, high byte first; 0xFFFF when no pulses come.
constexpr uint8_t HWM_BANK_FAN_COUNT = 0x04;
constexpr uint8_t FANIN_COUNT_SYSFAN = 0xB0, FANIN_COUNT_CPUFAN = 0xB2;
constexpr uint8_t FANIN_COUNT_AUXFAN = 0xB4, FANIN_COUNT_CPUOPT = 0xB6;
constexpr uint32_t FANIN_COUNT_CLOCK = 1350000;

// --- Hardware monitor readout window: one port per register, read-only ---------------------
constexpr uint16_t HWM_WINDOW = 0xA00, HWM_WINDOW_SIZE = 0x100;
constexpr uint8_t RD_VCORE = 0x00;       // 8 mV
constexpr uint8_t RD_VIN1 = 0x01;        // +5V through its divider, 8 mV
constexpr uint8_t RD_3VCC = 0x03;        // 16 mV (halved inside)
constexpr uint8_t RD_VIN0 = 0x04;        // +12V through its divider, 8 mV
constexpr uint8_t RD_VDRAM = 0x0A;       // 16 mV
constexpr uint8_t RD_SYSTIN = 0x10;      // MotherBoard, signed degrees C
constexpr uint8_t RD_FAN_SYSFAN = 0x3A;  // RPM, high byte then low byte
constexpr uint8_t RD_FAN_CPUFAN = 0x3C;
constexpr uint8_t RD_FAN_CPUOPT = 0x3E;
constexpr uint8_t RD_FAN_AUXFAN = 0x40;
constexpr uint8_t RD_PECI_AGENT0 = 0x52;  // CPU package, signed degrees C
constexpr uint8_t RD_CPU_TEMP = 0x71;     // CPU, signed degrees C

}  // namespace sio

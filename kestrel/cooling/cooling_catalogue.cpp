// The chains of groups 0x04 (fans), 0x06 (sensors) and 0x13 (lighting).
#include "kestrel/cooling/fan_sources.h"
#include "kestrel/cooling/fans.h"
#include "kestrel/cooling/lighting.h"
#include "kestrel/cooling/sensors.h"
#include "kestrel/items/catalogue.h"

namespace kestrel {

C_ITEM* g_pCpuTemp;
C_ITEM* g_pPackageTemp;
C_ITEM* g_pBoardTemp;
C_ITEM* g_pCpuFan;
C_ITEM* g_pCpuOptFan;
C_ITEM* g_pChassisFan1;
C_ITEM* g_pChassisFan2;
C_ITEM* g_pVcore;
C_ITEM* g_p12V;
C_ITEM* g_p5V;
C_ITEM* g_p3V3;
C_ITEM* g_pDramVoltage;

namespace {
constexpr uint32_t BYTE = 1;
constexpr uint32_t B27 = ITEM_FLAG_B27;
}  // namespace

// The fans: the control modes in the fan setup, the drive type of each header, the chassis
// headers' low-speed switches, the temperature sources and their sixteen internal lists (built
// for the multi-source switch only), and the host's GPU temperature.
constinit const ChainStep GROUP_04_CHAIN[] = {
    HeadStep<&g_pGroup04Head>(0x04, 23),
    // clang-format off
    //                                                        id          name        flags def min step count
    VariableItemStep<C_TORVA_SETUP_ITEM, &g_pCpuFanControl>(  {0x04070010, "CPU Fan",  0,    0,  0,  1,   2},
                                                              FAN_CONTROL_CPU, BYTE),
    VariableItemStep<C_TORVA_SETUP_ITEM, &g_pSysFanControl>(  {0x04070070, "SYS Fan",  0,    0,  0,  1,   2},
                                                              FAN_CONTROL_SYS, BYTE),
    VariableItemStep<C_TORVA_SETUP_ITEM, &g_pAux1FanControl>( {0x04070060, "AUX1 Fan", 0,    0,  0,  1,   2},
                                                              FAN_CONTROL_AUX1, BYTE),
    ItemStep<C_FAN_DRIVE_MODE_ITEM, &g_pCpuFanPwmDc>(  {0x04060018, "CPU fan PWM-DC",  B27}),
    ItemStep<C_FAN_DRIVE_MODE_ITEM, &g_pSysFanPwmDc>(  {0x04070078, "SYS fan PWM-DC",  B27}),
    ItemStep<C_FAN_DRIVE_MODE_ITEM, &g_pAux1FanPwmDc>( {0x04070068, "AUX1 fan PWM-DC", B27}),
    ItemStep<C_FAN_LOW_SPEED_ITEM, &g_pSysFanLowSpeedControlSwitch>(
        {0x040D007D, "SYS Fan Low Speed Control Switch",  B27}),
    ItemStep<C_FAN_LOW_SPEED_ITEM, &g_pAux1FanLowSpeedControlSwitch>(
        {0x040D006D, "AUX1 Fan Low Speed Control Switch", B27}),
    ItemStep<C_SIO_FAN_SOURCE_ITEM, &g_pSioFanSource>({0x04060022, "SIO Fan Source", B27}),
    ItemStep<C_MULTI_SOURCE_SWITCH_ITEM, &g_pTorvaMultiSourceSwitch>({0x040D002B, "TORVA Multi Source Switch", B27}),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList0>( 0x04070080),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList1>( 0x04070081),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList2>( 0x04070082),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList3>( 0x04070083),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList4>( 0x04070084),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList5>( 0x04070085),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList6>( 0x04070086),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList7>( 0x04070087),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList8>( 0x04070088),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList9>( 0x04070089),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList10>(0x0407008A),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList11>(0x0407008B),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList12>(0x0407008C),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList13>(0x0407008D),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList14>(0x0407008E),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pFanSourceList15>(0x0407008F),
    ItemStep<C_GPU_TEMPERATURE_ITEM, &g_pGpuTemperature>({0x0406002C, "GPU Temperature", B27}),
    // clang-format on
    END_OF_CHAIN,
};

// A sensor: a readout (the flag alone; its set answers unsupported), step 1, no options. A fan's
// minimum of 200 is replaced at construction by its low-speed limit from the fan setup.
template <class Kind, C_ITEM** Item>
constexpr ChainStep SensorStep(ItemId id, const char* name, int32_t defaultValue, uint32_t minimum, uint32_t count,
                               int32_t low, int32_t high, int32_t argument = 0) {
  return ItemStep<Kind, Item>({id, name, ITEM_FLAG_READOUT, defaultValue, minimum, 1, count, nullptr, low, high},
                              argument);
}

constinit const ChainStep GROUP_06_CHAIN[] = {
    HeadStep<&g_pGroup06Head>(0x06, 3),
    // clang-format off
    //                                               id          name                default  min  count  low   high
    SensorStep<C_TEMPERATURE_ITEM, &g_pCpuTemp>(     0x06030012, "CPU",              750,  350,   701,   350,  1050),
    SensorStep<C_TEMPERATURE_ITEM, &g_pPackageTemp>( 0x06030015, "CPU Package",      1500, 350,   1451,  350,  1800),
    SensorStep<C_TEMPERATURE_ITEM, &g_pBoardTemp>(   0x06030014, "MotherBoard",      600,  350,   551,   350,  900),
    SensorStep<C_FAN_SPEED_ITEM, &g_pCpuFan>(        0x06040013, "CPU Fan",          0,    200,   7001,  200,  7200,
                                                     FAN_LIMIT_CODE_CPU),
    SensorStep<C_FAN_SPEED_ITEM, &g_pCpuOptFan>(     0x06040023, "CPU OPT Fan",      0,    200,   7001,  200,  7200,
                                                     FAN_LIMIT_CODE_CPU),  // shares the CPU fan's setting
    SensorStep<C_FAN_SPEED_ITEM, &g_pChassisFan1>(   0x06040073, "Chassis Fan 1",    0,    200,   7001,  200,  7200,
                                                     FAN_LIMIT_CODE_CHASSIS1),
    SensorStep<C_FAN_SPEED_ITEM, &g_pChassisFan2>(   0x06040083, "Chassis Fan 2",    0,    200,   7001,  200,  7200,
                                                     FAN_LIMIT_CODE_CHASSIS2),
    SensorStep<C_VOLTAGE_ITEM, &g_pVcore>(           0x06020011, "CPU Core Voltage", 0,    0,     1701,  0,    1700),
    SensorStep<C_VOLTAGE_ITEM, &g_p12V>(             0x06020061, "+12V",             0,    10800, 2401,  10800, 13200),
    SensorStep<C_VOLTAGE_ITEM, &g_p5V>(              0x06020062, "+5V",              0,    4500,  1001,  4500, 5500),
    SensorStep<C_VOLTAGE_ITEM, &g_p3V3>(             0x06020063, "+3.3V",            0,    2970,  661,   2970, 3630),
    SensorStep<C_VOLTAGE_ITEM, &g_pDramVoltage>(     0x06020064, "DRAM Voltage",     0,    1000,  1001,  1000, 2000),
    // clang-format on
    END_OF_CHAIN,
};

// Lighting has no head item. "LUMO WDL" comes first: the S0 switch reads it as it is built.
constinit const ChainStep GROUP_13_CHAIN[] = {
    VariableItemStep<C_LUMO_WDL_ITEM, &g_pLumoWdl>({0x13060056, "LUMO WDL", 0, 1, 0, 1, 2}, LED_DATA_LUMO_WDL, BYTE),
    VariableItemStep<C_RGB_LED_S0_ITEM, &g_pRgbLedS0Switch>({0x13060040, "RGB LED S0 Switch", 0, 1, 0, 1, 2},
                                                            LED_DATA_RGB_S0, BYTE),
    VariableItemStep<C_RGB_LED_S5_ITEM, &g_pRgbLedS5Switch>({0x13060044, "RGB LED S5 Switch", 0, 1, 0, 1, 2},
                                                            LED_DATA_RGB_S5, BYTE),
    END_OF_CHAIN,
};

}  // namespace kestrel

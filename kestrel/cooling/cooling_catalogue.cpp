// The chains of groups 0x04 (fans), 0x06 (sensors) and 0x13 (lighting).
#include "kestrel/cooling/fan_sources.h"
#include "kestrel/cooling/fans.h"
#include "kestrel/cooling/lighting.h"
#include "kestrel/cooling/sensors.h"
#include "kestrel/items/catalogue.h"

namespace kestrel {

C_ITEM* g_pItem06030012;
C_ITEM* g_pItem06030015;
C_ITEM* g_pItem06030014;
C_ITEM* g_pItem06040013;
C_ITEM* g_pItem06040023;
C_ITEM* g_pItem06040073;
C_ITEM* g_pItem06040083;
C_ITEM* g_pItem06020011;
C_ITEM* g_pItem06020061;
C_ITEM* g_pItem06020062;
C_ITEM* g_pItem06020063;
C_ITEM* g_pItem06020064;

namespace {
constexpr uint32_t RO = ITEM_FLAG_READ_ONLY;
constexpr uint32_t BYTE = 1;
constexpr uint32_t B27 = ITEM_FLAG_B27;
}  // namespace

// The fans: the control modes in the fan setup, the drive type of each header, the chassis
// headers' low-speed switches, the temperature sources and their sixteen internal lists (built
// for the multi-source switch only), and the host's GPU temperature.
constinit const ChainStep GROUP_04_CHAIN[] = {
    HeadStep<&g_pItem040600A0>(0x04, 23),
    // clang-format off
    //                                                      id          name        flags def min step count
    VariableItemStep<C_TORVA_SETUP_ITEM, &g_pItem04070010>({0x04070010, "CPU Fan",  0,    0,  0,  1,   2},
                                                           FAN_CONTROL_CPU, BYTE),
    VariableItemStep<C_TORVA_SETUP_ITEM, &g_pItem04070070>({0x04070070, "SYS Fan",  0,    0,  0,  1,   2},
                                                           FAN_CONTROL_SYS, BYTE),
    VariableItemStep<C_TORVA_SETUP_ITEM, &g_pItem04070060>({0x04070060, "AUX1 Fan", 0,    0,  0,  1,   2},
                                                           FAN_CONTROL_AUX1, BYTE),
    ItemStep<C_FAN_DRIVE_MODE_ITEM, &g_pItem04060018>({0x04060018, "CPU fan PWM-DC",  B27}),
    ItemStep<C_FAN_DRIVE_MODE_ITEM, &g_pItem04070078>({0x04070078, "SYS fan PWM-DC",  B27}),
    ItemStep<C_FAN_DRIVE_MODE_ITEM, &g_pItem04070068>({0x04070068, "AUX1 fan PWM-DC", B27}),
    ItemStep<C_FAN_LOW_SPEED_ITEM, &g_pItem040D007D>({0x040D007D, "SYS Fan Low Speed Control Switch",  B27}),
    ItemStep<C_FAN_LOW_SPEED_ITEM, &g_pItem040D006D>({0x040D006D, "AUX1 Fan Low Speed Control Switch", B27}),
    ItemStep<C_SIO_FAN_SOURCE_ITEM, &g_pItem04060022>({0x04060022, "SIO Fan Source", B27}),
    ItemStep<C_MULTI_SOURCE_SWITCH_ITEM, &g_pItem040D002B>({0x040D002B, "TORVA Multi Source Switch", B27}),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070080>(0x04070080),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070081>(0x04070081),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070082>(0x04070082),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070083>(0x04070083),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070084>(0x04070084),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070085>(0x04070085),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070086>(0x04070086),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070087>(0x04070087),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070088>(0x04070088),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem04070089>(0x04070089),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem0407008A>(0x0407008A),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem0407008B>(0x0407008B),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem0407008C>(0x0407008C),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem0407008D>(0x0407008D),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem0407008E>(0x0407008E),
    AuxiliaryStep<C_SOURCE_LIST_ITEM, &g_pItem0407008F>(0x0407008F),
    ItemStep<C_GPU_TEMPERATURE_ITEM, &g_pItem0406002C>({0x0406002C, "GPU Temperature", B27}),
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
    HeadStep<&g_pItem060600A0>(0x06, 3),
    // clang-format off
    //                                               id          name                default  min  count  low   high
    SensorStep<C_TEMPERATURE_ITEM, &g_pItem06030012>(0x06030012, "CPU",              750,  350,   701,   350,  1050),
    SensorStep<C_TEMPERATURE_ITEM, &g_pItem06030015>(0x06030015, "CPU Package",      1500, 350,   1451,  350,  1800),
    SensorStep<C_TEMPERATURE_ITEM, &g_pItem06030014>(0x06030014, "MotherBoard",      600,  350,   551,   350,  900),
    SensorStep<C_FAN_SPEED_ITEM, &g_pItem06040013>(  0x06040013, "CPU Fan",          0,    200,   7001,  200,  7200,
                                                     FAN_LIMIT_CODE_CPU),
    SensorStep<C_FAN_SPEED_ITEM, &g_pItem06040023>(  0x06040023, "CPU OPT Fan",      0,    200,   7001,  200,  7200,
                                                     FAN_LIMIT_CODE_CPU),  // shares the CPU fan's setting
    SensorStep<C_FAN_SPEED_ITEM, &g_pItem06040073>(  0x06040073, "Chassis Fan 1",    0,    200,   7001,  200,  7200,
                                                     FAN_LIMIT_CODE_CHASSIS1),
    SensorStep<C_FAN_SPEED_ITEM, &g_pItem06040083>(  0x06040083, "Chassis Fan 2",    0,    200,   7001,  200,  7200,
                                                     FAN_LIMIT_CODE_CHASSIS2),
    SensorStep<C_VOLTAGE_ITEM, &g_pItem06020011>(    0x06020011, "CPU Core Voltage", 0,    0,     1701,  0,    1700),
    SensorStep<C_VOLTAGE_ITEM, &g_pItem06020061>(    0x06020061, "+12V",             0,    10800, 2401,  10800, 13200),
    SensorStep<C_VOLTAGE_ITEM, &g_pItem06020062>(    0x06020062, "+5V",              0,    4500,  1001,  4500, 5500),
    SensorStep<C_VOLTAGE_ITEM, &g_pItem06020063>(    0x06020063, "+3.3V",            0,    2970,  661,   2970, 3630),
    SensorStep<C_VOLTAGE_ITEM, &g_pItem06020064>(    0x06020064, "DRAM Voltage",     0,    1000,  1001,  1000, 2000),
    // clang-format on
    END_OF_CHAIN,
};

// Lighting has no head item. "LUMO WDL" comes first: the S0 switch reads it as it is built.
constinit const ChainStep GROUP_13_CHAIN[] = {
    VariableItemStep<C_LUMO_WDL_ITEM, &g_pItem13060056>({0x13060056, "LUMO WDL", 0, 1, 0, 1, 2}, LED_DATA_LUMO_WDL,
                                                        BYTE),
    VariableItemStep<C_RGB_LED_S0_ITEM, &g_pItem13060040>({0x13060040, "RGB LED S0 Switch", 0, 1, 0, 1, 2},
                                                          LED_DATA_RGB_S0, BYTE),
    VariableItemStep<C_RGB_LED_S5_ITEM, &g_pItem13060044>({0x13060044, "RGB LED S5 Switch", 0, 1, 0, 1, 2},
                                                          LED_DATA_RGB_S5, BYTE),
    END_OF_CHAIN,
};

}  // namespace kestrel

// The chains of groups 0x04 (fans), 0x06 (sensors) and 0x13 (lighting).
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
}  // namespace

constinit const ChainStep GROUP_04_CHAIN[] = {HeadStep<&g_pItem040600A0>(0x04, 23), END_OF_CHAIN};

// A sensor: read-only readout, step 1, no options. A fan's minimum of 200 is replaced at
// construction by its low-speed limit from the fan setup.
template <class Kind, C_ITEM** Item>
constexpr ChainStep SensorStep(ItemId id, const char* name, int32_t defaultValue, uint32_t minimum, uint32_t count,
                               int32_t low, int32_t high, int32_t argument = 0) {
  return ItemStep<Kind, Item>({id, name, RO | ITEM_FLAG_READOUT, defaultValue, minimum, 1, count, nullptr, low, high},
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

#include "kestrel/items/catalogue.h"

#include "kestrel/cooling/sensors.h"
#include "kestrel/items/constant_items.h"

namespace kestrel {

C_ITEM* g_pItem000600A0;
C_ITEM* g_pItem030600A0;
C_ITEM* g_pItem040600A0;
C_ITEM* g_pItem060600A0;
C_ITEM* g_pItem090600A0;
C_ITEM* g_pItem0B0600A0;
C_ITEM* g_pItem0E0600A0;
C_ITEM* g_pItem100600A0;
C_ITEM* g_pItem110600A0;

C_ITEM* g_pItem00060001;
C_ITEM* g_pItem00060008;
C_ITEM* g_pItem00060009;
C_ITEM* g_pItem00070005;
C_ITEM* g_pItem0006000C;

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

// A group head: no name, read-only, its value in defaultValue.
template <C_ITEM** Item>
constexpr ChainStep HeadStep(uint32_t group, int32_t value) {
  return ItemStep<C_CONSTANT_ITEM, Item>({ITEM_GROUP_HEAD(group), nullptr, RO, value});
}

}  // namespace

constinit const ChainStep GROUP_00_CHAIN[] = {
    HeadStep<&g_pItem000600A0>(0x00, 0),
    ItemStep<C_VALUE_ITEM, &g_pItem00060001>({0x00060001, "Item flag", RO}, 0x40),
    ItemStep<C_VALUE_ITEM, &g_pItem00060008>({0x00060008, "Item capability", RO}, 0),
    ItemStep<C_VALUE_ITEM, &g_pItem00060009>({0x00060009, "Item control", RO}, 0),
    ItemStep<C_VALUE_ITEM, &g_pItem00070005>({0x00070005, "New CPU Installed", RO, 0, 0, 1, 2}, 0),
    ItemStep<C_CONSTANT_ITEM, &g_pItem0006000C>({0x0006000C, nullptr, RO}),
    END_OF_CHAIN,
};

// The other groups' items follow their heads in the order of their catalogues.
constinit const ChainStep GROUP_03_CHAIN[] = {HeadStep<&g_pItem030600A0>(0x03, 0), END_OF_CHAIN};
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
constinit const ChainStep GROUP_09_CHAIN[] = {HeadStep<&g_pItem090600A0>(0x09, 1), END_OF_CHAIN};
constinit const ChainStep GROUP_0B_CHAIN[] = {HeadStep<&g_pItem0B0600A0>(0x0B, 3), END_OF_CHAIN};
constinit const ChainStep GROUP_0E_CHAIN[] = {HeadStep<&g_pItem0E0600A0>(0x0E, 3), END_OF_CHAIN};
constinit const ChainStep GROUP_10_CHAIN[] = {HeadStep<&g_pItem100600A0>(0x10, 0), END_OF_CHAIN};
constinit const ChainStep GROUP_11_CHAIN[] = {HeadStep<&g_pItem110600A0>(0x11, 0), END_OF_CHAIN};
// Lighting has no head item.
constinit const ChainStep GROUP_13_CHAIN[] = {END_OF_CHAIN};

void RunGroupChains() {
  static const ChainStep* const ORDER[] = {
      GROUP_00_CHAIN, GROUP_03_CHAIN, GROUP_04_CHAIN, nullptr,        GROUP_06_CHAIN, GROUP_09_CHAIN,
      GROUP_0B_CHAIN, GROUP_0E_CHAIN, GROUP_10_CHAIN, GROUP_11_CHAIN, GROUP_13_CHAIN, nullptr,
  };
  for (const ChainStep* chain : ORDER) RunChain(chain);
}

}  // namespace kestrel

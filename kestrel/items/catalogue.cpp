#include "kestrel/items/catalogue.h"

#include "kestrel/cooling/lighting.h"
#include "kestrel/cooling/sensors.h"
#include "kestrel/items/constant_items.h"
#include "kestrel/items/stored_items.h"
#include "kestrel/setup/setup_catalogue.h"
#include "kestrel/setup/setup_items.h"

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
constexpr uint32_t B27 = ITEM_FLAG_B27;
constexpr uint32_t BYTE = 1;

const char* const FAST_BOOT_OPTIONS[] = {"Disabled", "Auto"};
const char* const BOOT_AFTER_G3_OPTIONS[] = {"Normal Boot", "Fast Boot"};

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
// The turbo profile and the preset drive the items built before them.
constinit const ChainStep GROUP_0B_CHAIN[] = {
    HeadStep<&g_pItem0B0600A0>(0x0B, 3),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem0B24FF00>(0x0B24FF00, SliceArgument(47, BYTE)),
    AuxiliaryStep<C_OCMR_ITEM, &g_pItem0B24FF16>(0x0B24FF16, SliceArgument(48, BYTE)),
    ItemStep<C_SYSTEM_PERFORMANCE, &g_pItem0B060001>({0x0B060001, "System Performance", B27}),
    ItemStep<C_TURBO_PROFILE, &g_pItem0B060024>({0x0B060024, "Set Turbo Profile", 0, 0, 0, 1, 3}),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pItem0B070060>({0x0B070060, "Intel(R) SpeedStep(tm)"}, 10, BYTE),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pItem0B070061>({0x0B070061, "CPU C states"}, 21, BYTE),
    VariableItemStep<C_CPU_SETUP_ITEM, &g_pItem0B070062>({0x0B070062, "Package C State Limit"}, 76, BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pItem0B070063>({0x0B070063, "PCI Express Native Power Management"}, 80, BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pItem0B070064>({0x0B070064, "Native ASPM"}, 81, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070065>({0x0B070065, "PCH DMI ASPM"}, 1304, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070066>({0x0B070066, "ASPM"}, 284, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pItem0B070067>({0x0B070067, "DMI ASPM"}, 174, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pItem0B070068>({0x0B070068, "DMI Gen3 ASPM"}, 173, BYTE),
    VariableItemStep<C_SA_SETUP_ITEM, &g_pItem0B070069>({0x0B070069, "PEG - ASPM"}, 891, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070070>({0x0B070070, "Hot Plug 1"}, 83, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070071>({0x0B070071, "Hot Plug 2"}, 84, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070072>({0x0B070072, "Hot Plug 3"}, 85, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070073>({0x0B070073, "Hot Plug 4"}, 86, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070074>({0x0B070074, "Hot Plug 5"}, 87, BYTE),
    VariableItemStep<C_PCH_SETUP_ITEM, &g_pItem0B070075>({0x0B070075, "Hot Plug 6"}, 88, BYTE),
    ItemStep<C_POWER_SAVE_C_STATE, &g_pItem0B060055>({0x0B060055, "Set Power Save C-state", B27}),
    END_OF_CHAIN,
};
constinit const ChainStep GROUP_0E_CHAIN[] = {HeadStep<&g_pItem0E0600A0>(0x0E, 3), END_OF_CHAIN};
constinit const ChainStep GROUP_10_CHAIN[] = {
    HeadStep<&g_pItem100600A0>(0x10, 0),
    ItemStep<C_ENTER_BIOS_SETTING, &g_pItem10070002>({0x10070002, "Enter Bios Setting", 0, 0, 0, 1, 2}),
    VariableItemStep<C_SETUP_ITEM, &g_pItem10080003>({0x10080003, "Fast Boot", 0, 0, 0, 0, 2, FAST_BOOT_OPTIONS}, 2,
                                                     BYTE),
    VariableItemStep<C_SETUP_ITEM, &g_pItem10080004>(
        {0x10080004, "Boot mode afer G3", 0, 0, 0, 0, 2, BOOT_AFTER_G3_OPTIONS}, 0xD10, BYTE),
    END_OF_CHAIN,
};
constinit const ChainStep GROUP_11_CHAIN[] = {
    HeadStep<&g_pItem110600A0>(0x11, 0),
    ItemStep<C_WATCH_DOG_TIMER, &g_pItem11060007>({0x11060007, "Watch Dog Timer", B27}),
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

void RunGroupChains() {
  static const ChainStep* const ORDER[] = {
      GROUP_00_CHAIN, GROUP_03_CHAIN, GROUP_04_CHAIN, nullptr,        GROUP_06_CHAIN, GROUP_09_CHAIN,
      GROUP_0B_CHAIN, GROUP_0E_CHAIN, GROUP_10_CHAIN, GROUP_11_CHAIN, GROUP_13_CHAIN, nullptr,
  };
  for (const ChainStep* chain : ORDER) RunChain(chain);
}

}  // namespace kestrel

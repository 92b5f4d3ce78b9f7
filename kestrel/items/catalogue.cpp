#include "kestrel/items/catalogue.h"

#include "kestrel/cooling/lighting.h"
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
constinit const ChainStep GROUP_06_CHAIN[] = {HeadStep<&g_pItem060600A0>(0x06, 3), END_OF_CHAIN};
constinit const ChainStep GROUP_09_CHAIN[] = {HeadStep<&g_pItem090600A0>(0x09, 1), END_OF_CHAIN};
constinit const ChainStep GROUP_0B_CHAIN[] = {HeadStep<&g_pItem0B0600A0>(0x0B, 3), END_OF_CHAIN};
constinit const ChainStep GROUP_0E_CHAIN[] = {HeadStep<&g_pItem0E0600A0>(0x0E, 3), END_OF_CHAIN};
constinit const ChainStep GROUP_10_CHAIN[] = {HeadStep<&g_pItem100600A0>(0x10, 0), END_OF_CHAIN};
constinit const ChainStep GROUP_11_CHAIN[] = {HeadStep<&g_pItem110600A0>(0x11, 0), END_OF_CHAIN};
// Lighting has no head item. "LUMO WDL" comes first: the S0 switch reads it as it is built.
constinit const ChainStep GROUP_13_CHAIN[] = {
    VariableItemStep<C_LUMO_WDL_ITEM, &g_pItem13060056>({0x13060056, "LUMO WDL", 0, 1, 0, 1, 2}, LED_DATA_LUMO_WDL, 1),
    VariableItemStep<C_RGB_LED_S0_ITEM, &g_pItem13060040>({0x13060040, "RGB LED S0 Switch", 0, 1, 0, 1, 2},
                                                          LED_DATA_RGB_S0, 1),
    VariableItemStep<C_RGB_LED_S5_ITEM, &g_pItem13060044>({0x13060044, "RGB LED S5 Switch", 0, 1, 0, 1, 2},
                                                          LED_DATA_RGB_S5, 1),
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

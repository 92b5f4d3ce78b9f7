/*
 * Holds the item pointers that other code reads, the table that describes group 0x00, and the
 * start-up routine that runs every group's table in a fixed order.
 */
#include "kestrel/items/catalogue.h"

namespace kestrel {

// Static storage starts these pointers at null, and they stay so until their chain step has run.
C_ITEM* g_pGroup00Head;
C_ITEM* g_pGroup03Head;
C_ITEM* g_pGroup04Head;
C_ITEM* g_pGroup06Head;
C_ITEM* g_pGroup09Head;
C_ITEM* g_pGroup0BHead;
C_ITEM* g_pGroup0EHead;
C_ITEM* g_pGroup10Head;
C_ITEM* g_pGroup11Head;

C_ITEM* g_pItemFlag;
C_ITEM* g_pItemCapability;
C_ITEM* g_pItemControl;
C_ITEM* g_pNewCpuInstalled;
C_ITEM* g_pGroup00Constant;

namespace {
constexpr uint32_t RO = ITEM_FLAG_READ_ONLY;
}  // namespace

// constinit makes the table a compile-time constant, ready before any dynamic initialiser runs.
// RunChain gets a bare pointer without a length, so END_OF_CHAIN must stay last.
constinit const ChainStep GROUP_00_CHAIN[] = {
    HeadStep<&g_pGroup00Head>(0x00, 0),
    ItemStep<C_VALUE_ITEM, &g_pItemFlag>({0x00060001, "Item flag", RO}, 0x40),
    ItemStep<C_VALUE_ITEM, &g_pItemCapability>({0x00060008, "Item capability", RO}, 0),
    ItemStep<C_VALUE_ITEM, &g_pItemControl>({0x00060009, "Item control", RO}, 0),
    ItemStep<C_VALUE_ITEM, &g_pNewCpuInstalled>({0x00070005, "New CPU Installed", RO, 0, 0, 1, 2}, 0),
    ItemStep<C_CONSTANT_ITEM, &g_pGroup00Constant>({0x0006000C, nullptr, RO}),
    END_OF_CHAIN,
};

// Each group's chain lives with its items: cpu/ (0x03, 0x09, 0x0E), cooling/ (0x04, 0x06, 0x13),
// setup/ (0x0B, 0x10, 0x11).
void RunGroupChains() {
  // Two slots are null and are passed on like the others, so RunChain has to accept a null chain.
  static const ChainStep* const ORDER[] = {
      GROUP_00_CHAIN, GROUP_03_CHAIN, GROUP_04_CHAIN, nullptr,        GROUP_06_CHAIN, GROUP_09_CHAIN,
      GROUP_0B_CHAIN, GROUP_0E_CHAIN, GROUP_10_CHAIN, GROUP_11_CHAIN, GROUP_13_CHAIN, nullptr,
  };
  for (const ChainStep* chain : ORDER) RunChain(chain);
}

}  // namespace kestrel

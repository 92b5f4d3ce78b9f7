#pragma once
// The item pointers of the group heads and of group 0x00, written once by their chain steps.
// Other items and the thunks read them at call time.
#include "kestrel/items/chain.h"
#include "kestrel/items/constant_items.h"

namespace kestrel {

// Group heads 0xGG0600A0 (group 0x13 has none).
extern C_ITEM* g_pGroup00Head;  // 0x000600A0
extern C_ITEM* g_pGroup03Head;  // 0x030600A0
extern C_ITEM* g_pGroup04Head;  // 0x040600A0
extern C_ITEM* g_pGroup06Head;  // 0x060600A0
extern C_ITEM* g_pGroup09Head;  // 0x090600A0
extern C_ITEM* g_pGroup0BHead;  // 0x0B0600A0
extern C_ITEM* g_pGroup0EHead;  // 0x0E0600A0
extern C_ITEM* g_pGroup10Head;  // 0x100600A0
extern C_ITEM* g_pGroup11Head;  // 0x110600A0

// Group 0x00: interface information and the new-processor indicator.
extern C_ITEM* g_pItemFlag;         // 0x00060001 "Item flag"
extern C_ITEM* g_pItemCapability;   // 0x00060008 "Item capability"
extern C_ITEM* g_pItemControl;      // 0x00060009 "Item control"
extern C_ITEM* g_pNewCpuInstalled;  // 0x00070005 "New CPU Installed"
extern C_ITEM* g_pGroup00Constant;  // 0x0006000C, no name

// A group head: no name, read-only, its value in defaultValue.
template <C_ITEM** Item>
constexpr ChainStep HeadStep(uint32_t group, int32_t value) {
  return ItemStep<C_CONSTANT_ITEM, Item>({ITEM_GROUP_HEAD(group), nullptr, ITEM_FLAG_READ_ONLY, value});
}

// One chain per group, in their start-up order.
extern const ChainStep GROUP_00_CHAIN[];
extern const ChainStep GROUP_03_CHAIN[];
extern const ChainStep GROUP_04_CHAIN[];
extern const ChainStep GROUP_06_CHAIN[];
extern const ChainStep GROUP_09_CHAIN[];
extern const ChainStep GROUP_0B_CHAIN[];
extern const ChainStep GROUP_0E_CHAIN[];
extern const ChainStep GROUP_10_CHAIN[];
extern const ChainStep GROUP_11_CHAIN[];
extern const ChainStep GROUP_13_CHAIN[];

}  // namespace kestrel

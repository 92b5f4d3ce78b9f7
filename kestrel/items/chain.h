#pragma once
// Start-up chains: each step builds one item in the arena, keeps it in the item's own pointer
// and registers it with the registrar unless it is internal. Chains are tables of steps whose
// rows read like the catalogue.
#include <new>
#include <type_traits>

#include "brisol.h"
#include "kestrel/items/item.h"

namespace kestrel {

// A get or set through a thunk: status preset to ITEM_STATUS_INVALID, traced if it stays so.
void DispatchGetItem(C_ITEM* item, ITEM_STATUS* pStatus);
void DispatchSetItem(C_ITEM* item, ITEM_STATUS* pStatus);

// Each registered item has its own three thunks, bound to its pointer: the registrar tells
// items apart only by which thunks it calls.
template <C_ITEM** Item>
void BRISOL_CALLBACK_CONV InfoThunk(void* record) {
  if (*Item && record) (*Item)->GetInfo(static_cast<ITEM_INFO*>(record));
}
template <C_ITEM** Item>
void BRISOL_CALLBACK_CONV GetThunk(void* record) {
  DispatchGetItem(*Item, static_cast<ITEM_STATUS*>(record));
}
template <C_ITEM** Item>
void BRISOL_CALLBACK_CONV SetThunk(void* record) {
  DispatchSetItem(*Item, static_cast<ITEM_STATUS*>(record));
}

struct ItemThunks {
  BRISOL_CALLBACK describe, get, set;
};

using ConstructFn = C_ITEM* (*)(void* memory, const ITEM_INFO* info, int32_t argument);

struct ChainStep {
  ITEM_INFO info;         // the descriptor the step fills; an auxiliary item's holds only the id
  uint32_t objectSize;    // arena bytes of the kind
  ConstructFn construct;  // null ends the chain's table
  int32_t argument;       // the kind's constructor argument, if it takes one
  C_ITEM** pointer;       // the item's own global pointer
  ItemThunks thunks;      // all null for an internal auxiliary item: no trace, no registration
};

// The variable kinds are built over a slice (size, offset) of their variable: a step carries
// both in its one argument, the size in the top byte.
constexpr int32_t SliceArgument(uint32_t offset, uint32_t size) { return static_cast<int32_t>(size << 24 | offset); }

template <class Kind>
C_ITEM* Construct(void* memory, const ITEM_INFO* info, int32_t argument) {
  if constexpr (std::is_constructible_v<Kind, const ITEM_INFO*, uint32_t, uint32_t>) {
    uint32_t slice = static_cast<uint32_t>(argument);
    return new (memory) Kind(info, slice >> 24, slice & 0xFFFFFF);
  } else if constexpr (std::is_constructible_v<Kind, const ITEM_INFO*, int32_t>) {
    return new (memory) Kind(info, argument);
  } else {
    static_cast<void>(argument);
    return new (memory) Kind(info);
  }
}

// A registered item (unless its constructor makes it internal).
template <class Kind, C_ITEM** Item>
constexpr ChainStep ItemStep(ITEM_INFO info, int32_t argument = 0) {
  return {info, sizeof(Kind), &Construct<Kind>, argument, Item, {&InfoThunk<Item>, &GetThunk<Item>, &SetThunk<Item>}};
}

// A registered item of a variable kind over `size` bytes at `offset` of its variable.
template <class Kind, C_ITEM** Item>
constexpr ChainStep VariableItemStep(ITEM_INFO info, uint32_t offset, uint32_t size) {
  return ItemStep<Kind, Item>(info, SliceArgument(offset, size));
}

// An internal auxiliary item, built only for other items' use.
template <class Kind, C_ITEM** Item>
constexpr ChainStep AuxiliaryStep(ItemId id, int32_t argument = 0) {
  return {{id, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0}, sizeof(Kind), &Construct<Kind>, argument, Item, {}};
}

constexpr ChainStep END_OF_CHAIN = {};

// A chain starts with the first step of its table, or null when it is empty; each step builds
// its item and returns the next step, or null after the last.
const ChainStep* StartChain(const ChainStep* table);
const ChainStep* RunChainStep(const ChainStep* step);
void RunChain(const ChainStep* table);

// The twelve chains in their fixed order: later constructors read items and flags that earlier
// ones made.
void RunGroupChains();

}  // namespace kestrel

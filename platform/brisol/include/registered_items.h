#pragma once
// The registrar's items as a host finds them: by walking the registered descriptors in order.
// For native hosts over the static registrar (tests, benchmarks).
#include <cstdint>
#include <vector>

#include "brisol.h"
#include "kestrel/items/item_records.h"

inline std::vector<ITEM_INFO> RegisteredItems() {
  std::vector<ITEM_INFO> out(Brisol_ItemCount());
  for (uint32_t i = 0; i < out.size(); ++i) Brisol_Describe(i, &out[i]);
  return out;
}

// The registrar's index of `id`, or -1 when no registered item has it.
inline int32_t RegisteredIndex(uint32_t id) {
  for (uint32_t i = 0; i < Brisol_ItemCount(); ++i) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    if (info.id == id) return int32_t(i);
  }
  return -1;
}

// The registered descriptor of `id`, or one with id 0.
inline ITEM_INFO RegisteredInfo(uint32_t id) {
  ITEM_INFO info{};
  if (int32_t index = RegisteredIndex(id); index >= 0) Brisol_Describe(uint32_t(index), &info);
  return info;
}

#pragma once
// The registrar's index of an item, as a host finds it: by walking the registered descriptors.
#include <cstdint>

#include "brisol.h"
#include "kestrel/items/item_records.h"

namespace bench {

// -1 when no registered item has the id.
inline int32_t IndexOf(uint32_t id) {
  for (uint32_t i = 0; i < Brisol_ItemCount(); ++i) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    if (info.id == id) return int32_t(i);
  }
  return -1;
}

}  // namespace bench

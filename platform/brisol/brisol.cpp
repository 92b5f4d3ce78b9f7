/*
 * Keeps items as callback triples in a fixed table, so an item's index is its registration
 * position and the host calls share one bounds and null check before passing on their record.
 */
#include "brisol.h"

#include "brisol_native.h"

namespace {

struct Entry {
  BRISOL_CALLBACK describe, get, set;
};

constexpr uint32_t kCapacity = 4096;
Entry entries[kCapacity];
uint32_t count = 0;

const Entry* at(uint32_t index, const void* record) { return index < count && record ? &entries[index] : nullptr; }

}  // namespace

namespace brisol {
// Old entries stay in the array, but at() refuses them because no index is below a zero count;
// Register then overwrites from slot 0.
void reset() { count = 0; }
}  // namespace brisol

extern "C" {

uint32_t BRISOL_API Register(BRISOL_CALLBACK describe, BRISOL_CALLBACK get, BRISOL_CALLBACK set) {
  if (!describe || !get || !set || count == kCapacity) return 0;
  entries[count++] = {describe, get, set};
  return 1;
}

uint32_t BRISOL_API Brisol_ItemCount(void) { return count; }

uint32_t BRISOL_API Brisol_Describe(uint32_t index, void* info) {
  const Entry* e = at(index, info);
  if (!e) return 0;
  e->describe(info);
  return 1;
}

uint32_t BRISOL_API Brisol_GetItem(uint32_t index, void* status) {
  const Entry* e = at(index, status);
  if (!e) return 0;
  e->get(status);
  return 1;
}

uint32_t BRISOL_API Brisol_SetItem(uint32_t index, void* status) {
  const Entry* e = at(index, status);
  if (!e) return 0;
  e->set(status);
  return 1;
}

}  // extern "C"

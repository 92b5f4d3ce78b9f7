#include "kestrel/items/cached_item.h"

namespace kestrel {

void C_CACHED_ITEM::GetItem(ITEM_STATUS* pStatus) {
  // A store that answers CACHE_NOT_READ leaves the item unread, so the next get asks again.
  if (cache_ == CACHE_NOT_READ) {
    int32_t value = 0;
    if (!ReadValue(&value)) {
      pStatus->status = ITEM_STATUS_FAILED;
      return;
    }
    cache_ = value;
  }
  pStatus->value = cache_;
  pStatus->status = ITEM_STATUS_DONE;
  if (cache_ == info_.defaultValue) pStatus->status += ITEM_STATUS_AT_DEFAULT;
}

void C_CACHED_ITEM::SetItem(ITEM_STATUS* pStatus) {
  if (pStatus->operation & ITEM_OP_SAVE) {
    // What a refused write left in the store is unknown: the next read asks the store.
    if (!WriteValue(pStatus->value)) {
      cache_ = CACHE_NOT_READ;
      pStatus->status = ITEM_STATUS_FAILED;
      return;
    }
    cache_ = pStatus->value;
  }
  pStatus->status = ITEM_STATUS_DONE;
}

bool C_CACHED_ITEM::ReadValue(int32_t* out) {
  *out = CACHE_NOT_READ;
  return true;
}

bool C_CACHED_ITEM::WriteValue(int32_t) { return true; }

}  // namespace kestrel

#include "kestrel/items/cached_item.h"

namespace kestrel {

void C_CACHED_ITEM::GetItem(ITEM_STATUS* pStatus) {
  // A store that answers CACHE_NOT_READ leaves the item unread, so the next get asks again.
  if (cache_ == CACHE_NOT_READ) {
    ReadValue(&pStatus->value);
    cache_ = pStatus->value;
  }
  pStatus->value = cache_;
  pStatus->status = ITEM_STATUS_DONE;
  if (cache_ == info_.defaultValue) pStatus->status += ITEM_STATUS_AT_DEFAULT;
}

void C_CACHED_ITEM::SetItem(ITEM_STATUS* pStatus) {
  // The store cannot report a refusal: a save reports success whatever it did.
  if (pStatus->operation & ITEM_OP_SAVE) {
    cache_ = pStatus->value;
    WriteValue(pStatus->value);
  }
  pStatus->status = ITEM_STATUS_DONE;
}

void C_CACHED_ITEM::ReadValue(int32_t* out) { *out = CACHE_NOT_READ; }

void C_CACHED_ITEM::WriteValue(int32_t) {}

}  // namespace kestrel

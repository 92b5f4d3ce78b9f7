/*
 * Answers reads from memory alone, always reporting done; neither kind overrides SetItem, so
 * writes report ITEM_STATUS_UNSUPPORTED.
 */
#include "kestrel/items/constant_items.h"

namespace kestrel {

void C_CONSTANT_ITEM::GetItem(ITEM_STATUS* pStatus) {
  pStatus->value = info_.defaultValue;
  pStatus->status = ITEM_STATUS_DONE;
}

void C_VALUE_ITEM::GetItem(ITEM_STATUS* pStatus) {
  pStatus->value = value_;
  pStatus->status = ITEM_STATUS_DONE;
}

}  // namespace kestrel

#include "kestrel/items/item.h"

#include "kestrel/hw/primitives.h"

namespace kestrel {

C_ITEM::C_ITEM(const ITEM_INFO* info) { CopyBytes(&info_, info, sizeof(ITEM_INFO)); }

void C_ITEM::GetInfo(ITEM_INFO* out) { CopyBytes(out, &info_, sizeof(ITEM_INFO)); }

void C_ITEM::GetItem(ITEM_STATUS* pStatus) { pStatus->status = ITEM_STATUS_UNSUPPORTED; }

void C_ITEM::SetItem(ITEM_STATUS* pStatus) { pStatus->status = ITEM_STATUS_UNSUPPORTED; }

bool C_ITEM::HasBuffer(ITEM_STATUS* pStatus) {
  if (pStatus->buffer) return true;
  pStatus->status = ITEM_STATUS_FAILED;
  return false;
}

}  // namespace kestrel

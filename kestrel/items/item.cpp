#include "kestrel/items/item.h"

#include "freestanding/bytes.h"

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

// The status is preset, as the dispatcher does: an item that sets none has not done it.
bool CallGetItem(C_ITEM* item, ITEM_STATUS* pStatus) {
  pStatus->status = ITEM_STATUS_INVALID;
  if (item) item->GetItem(pStatus);
  return ItemDone(pStatus);
}

bool CallSetItem(C_ITEM* item, ITEM_STATUS* pStatus) {
  pStatus->status = ITEM_STATUS_INVALID;
  if (item) item->SetItem(pStatus);
  return ItemDone(pStatus);
}

}  // namespace kestrel

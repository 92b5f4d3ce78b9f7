#pragma once
// The base of every item: its table of virtual operations, then its copy of ITEM_INFO, then the
// fields of its kind. Items live in the arena and are never destroyed or copied, so there is no
// destructor slot.
#include "kestrel/items/item_records.h"

namespace kestrel {

class C_ITEM {
 public:
  // Copies the 40 bytes of the descriptor; a derived constructor may then change its copy.
  explicit C_ITEM(const ITEM_INFO* info);
  C_ITEM(const C_ITEM&) = delete;
  C_ITEM& operator=(const C_ITEM&) = delete;

  virtual void GetInfo(ITEM_INFO* out);
  virtual void GetItem(ITEM_STATUS* pStatus);
  virtual void SetItem(ITEM_STATUS* pStatus);

 protected:
  // For kinds that exchange a word list: false, with status ITEM_STATUS_FAILED, when the caller
  // handed no buffer.
  static bool HasBuffer(ITEM_STATUS* pStatus);

  ITEM_INFO info_;
};

// The operation is done: status 1, or 0x21 for a read at the default.
inline bool ItemDone(const ITEM_STATUS* pStatus) {
  return (pStatus->status & ~ITEM_STATUS_AT_DEFAULT) == ITEM_STATUS_DONE;
}

// A get or set through the slot of an item that an earlier chain step built. True when that item
// reported the operation done; a step the arena could not serve left no item, which does nothing
// and so counts as a failure.
[[nodiscard]] bool CallGetItem(C_ITEM* item, ITEM_STATUS* pStatus);
[[nodiscard]] bool CallSetItem(C_ITEM* item, ITEM_STATUS* pStatus);

}  // namespace kestrel

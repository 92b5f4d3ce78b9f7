#pragma once
// Items whose value never changes: group heads and interface information.
#include "kestrel/items/item.h"

namespace kestrel {

// Reads its defaultValue.
class C_CONSTANT_ITEM : public C_ITEM {
 public:
  explicit C_CONSTANT_ITEM(const ITEM_INFO* info) : C_ITEM(info) {}
  void GetItem(ITEM_STATUS* pStatus) override;
};

// Reads the value it was built with, whatever its defaultValue says.
class C_VALUE_ITEM : public C_ITEM {
 public:
  C_VALUE_ITEM(const ITEM_INFO* info, int32_t value) : C_ITEM(info), value_(value) {}
  void GetItem(ITEM_STATUS* pStatus) override;

 private:
  int32_t value_;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(C_CONSTANT_ITEM) == 44, "arena size of C_CONSTANT_ITEM");
static_assert(sizeof(C_VALUE_ITEM) == 48, "arena size of C_VALUE_ITEM");
#endif

}  // namespace kestrel

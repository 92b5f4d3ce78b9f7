#pragma once
// Items whose value lives in a store, read once and then remembered: later reads answer what
// this library last read or wrote, never what the store holds now. A store that fails a read or
// a write leaves nothing cached and the item reports the failure; the next call asks again.
#include "kestrel/items/item.h"

namespace kestrel {

constexpr int32_t CACHE_NOT_READ = -1;

class C_CACHED_ITEM : public C_ITEM {
 public:
  // Touches no hardware: the first GetItem does.
  explicit C_CACHED_ITEM(const ITEM_INFO* info) : C_ITEM(info) {}

  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
  // The raw value of the store; false, `out` untouched, when the store could not be read. This
  // kind has none: it yields CACHE_NOT_READ, so it never fills its cache.
  [[nodiscard]] virtual bool ReadValue(int32_t* out);
  // False when the store did not take the value.
  [[nodiscard]] virtual bool WriteValue(int32_t value);

 protected:
  int32_t cache_ = CACHE_NOT_READ;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(C_CACHED_ITEM) == 48, "arena size of C_CACHED_ITEM");
#endif

}  // namespace kestrel

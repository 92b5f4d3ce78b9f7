#pragma once
// Processor frequencies beside the core ratios: the ring (cache) ratio, the integrated graphics
// ratio and the AVX ratio offset. Each write goes to the hardware at once; only the graphics
// ratio is also stored for the next start. None takes a lock.
#include "kestrel/items/item.h"

namespace kestrel {

// Value: ring ratio - minimum (8). Internal when the ring ratio cannot be overclocked.
class C_RING_RATIO_ITEM : public C_ITEM {
 public:
  explicit C_RING_RATIO_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

// Value: graphics ratio - 1. Its constructor is the first to probe the graphics device and sets
// IGD_OR_OGD; internal without the device.
class GT_RATIO_ITEM : public C_ITEM {
 public:
  explicit GT_RATIO_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

// Value: the AVX ratio offset in bins. Its reads and writes fail when the processor takes no AVX
// offset.
class C_AVX_OFFSET_ITEM : public C_ITEM {
 public:
  explicit C_AVX_OFFSET_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(C_RING_RATIO_ITEM) == 44 && sizeof(GT_RATIO_ITEM) == 44 && sizeof(C_AVX_OFFSET_ITEM) == 44,
              "the ratio classes hold only their descriptor");
#endif

}  // namespace kestrel

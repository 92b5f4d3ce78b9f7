#pragma once
// The turbo ratio limits per active-core group, for performance and efficient cores. A core
// select item names the group; a ratio item reads it, or stages a ratio for it, and with the
// commit selector writes every staged ratio at once: to the ratio-limit MSR (and, for the
// performance cores, the mailbox's ratio ceiling) or to the OCMR settings for the next start.
#include "kestrel/items/item.h"

namespace kestrel {

extern C_ITEM* g_pPhysicalPerformanceCoreSelect;  // 0x030600F0 "Physical performance core select"
extern C_ITEM* g_pPhysicalEfficientCoreSelect;    // 0x030600F5 "Physical efficient core select"
extern C_ITEM* g_pDefaultPerformanceCoreRatio;    // 0x030600F9 "Default Performance Core Ratio"
extern C_ITEM* g_pPerformanceCoreRatio;           // 0x03060013 "Performance Core Ratio"
extern C_ITEM* g_pEfficientCoreRatio;             // 0x03060015 "Efficient Core Ratio"

constexpr uint8_t CORE_GROUPS = 8;            // the bytes of a turbo ratio-limit MSR
constexpr uint8_t CORE_SELECT_COMMIT = 0xFF;  // the selection that commits what was staged
constexpr uint8_t RATIO_MODE_STORED = 2;      // ratio mode byte after a store commit

// Selection 0-7 names a group; no range check, as the registrar knows the range. The efficient
// core select is registered on every processor; without efficient cores it fails its reads and
// writes.
class C_CORE_SELECT_ITEM : public C_ITEM {
 public:
  explicit C_CORE_SELECT_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

 private:
  bool Absent() const;

  uint8_t selection_ = 0;
};

// Value = ratio - minimum. "Default Performance Core Ratio" reads the firmware's default and
// takes no write. "Efficient Core Ratio" fails its reads and writes without efficient cores.
class C_TURBO_RATIO_ITEM : public C_ITEM {
 public:
  explicit C_TURBO_RATIO_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

 private:
  bool Absent() const;

  uint8_t SwPatchFlag = 0;  // 1 after a store-side write: the next apply commit stores again
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// One byte after the descriptor; the compiler pads both objects to 48.
static_assert(sizeof(C_CORE_SELECT_ITEM) == 48 && sizeof(C_TURBO_RATIO_ITEM) == 48, "arena sizes of the ratio items");
#endif

}  // namespace kestrel

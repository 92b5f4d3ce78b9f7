#pragma once
// The processor's internally regulated voltages (cores, system agent, efficient-core L2, cache)
// through the overclocking mailbox. An item's value is a list of three sub-settings (offset,
// target, mode) copied to and from the caller's buffer; a write goes to the hardware at once,
// whatever the operation bits say.
#include "kestrel/items/item.h"

namespace kestrel {

constexpr uint32_t SUB_ITEM_VOLTAGE_OFFSET = 0;
constexpr uint32_t SUB_ITEM_VOLTAGE_TARGET = 1;
constexpr uint32_t SUB_ITEM_VOLTAGE_TARGET_MODE = 2;
constexpr uint32_t SUB_ITEM_COUNT = 3;

struct SUB_ITEM_LIST {
  SUB_ITEM_INFO items[SUB_ITEM_COUNT];  // by subId
  uint32_t end;                         // SUB_ITEM_END
};
static_assert(sizeof(SUB_ITEM_LIST) == 88);

class C_GROUP3_CPU_INTERNAL_VOLTAGE : public C_ITEM {
 public:
  // "CPU L2 Voltage" is built internal when the firmware reports no efficient cores.
  explicit C_GROUP3_CPU_INTERNAL_VOLTAGE(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

  // Reads the domain's settings into the item's list and copies the list to the buffer.
  void GetInternalVoltage(ITEM_STATUS* pStatus, uint8_t domain);
  // Applies the (subId, value) pairs of the buffer to the domain's current settings.
  void SetInternalVoltage(ITEM_STATUS* pStatus, uint8_t domain);

 private:
  SUB_ITEM_LIST list_;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(C_GROUP3_CPU_INTERNAL_VOLTAGE) == 132, "arena size of C_GROUP3_CPU_INTERNAL_VOLTAGE");
#endif

}  // namespace kestrel

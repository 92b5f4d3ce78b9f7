#pragma once
// Voltages the board's own regulators produce, outside the processor: the core and graphics rails
// of the regulator at SMBus 0x20, the memory, processor-input and PLL rails of the controller at
// 0x10, and four rails a PCH pad raises by one step. All are slices of the OCMR settings variable,
// though only the SMBus-rail and pad items write it. None takes the global lock: the controller's
// in-use semaphore is the only arbitration with the firmware.
#include <stdint.h>

#include "kestrel/items/stored_items.h"

namespace kestrel {

class C_VRM_VOLTAGE_ITEM : public C_OCMR_ITEM {
 public:
  // Reads the regulator's mode once: the range the item describes follows it.
  C_VRM_VOLTAGE_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset, uint8_t modeRegister1,
                     uint8_t modeRegister2, uint8_t absoluteRegister);
  void GetItem(ITEM_STATUS* pStatus) override;
  // Only ITEM_OP_APPLY does anything; the variable is not written.
  void SetItem(ITEM_STATUS* pStatus) override;

 private:
  bool Absolute() const;
  bool Graphics() const;
  uint32_t WriteOffsets(uint8_t offset);
  void ApplyAbsolute(ITEM_STATUS* pStatus);
  void ApplyOffset(ITEM_STATUS* pStatus);

  uint8_t modeRegister1_, modeRegister2_, voltageRegister_;
  int32_t defaultValue_ = 0;
  uint32_t dID_;
  uint8_t ModeValue1_ = 0, ModeValue2_ = 0;
};

// The two rails, with their registers.
template <uint8_t Mode1, uint8_t Mode2, uint8_t AbsoluteRegister>
class C_VRM_RAIL_VOLTAGE : public C_VRM_VOLTAGE_ITEM {
 public:
  C_VRM_RAIL_VOLTAGE(const ITEM_INFO* info, uint32_t size, uint32_t offset)
      : C_VRM_VOLTAGE_ITEM(info, size, offset, Mode1, Mode2, AbsoluteRegister) {}
};

// A rail register holding a sign-and-magnitude number of steps from the item's default.
class C_MISC_VOLTAGE : public C_OCMR_ITEM {
 public:
  C_MISC_VOLTAGE(const ITEM_INFO* info, uint32_t size, uint32_t offset, uint8_t address, uint8_t command);
  void GetItem(ITEM_STATUS* pStatus) override;
  // ITEM_OP_SAVE stores the value plus one; ITEM_OP_APPLY programs the rail.
  void SetItem(ITEM_STATUS* pStatus) override;

 private:
  uint8_t address_;  // 8-bit form
  uint8_t command_;
  int32_t defaultValue_;
};

template <uint8_t Address, uint8_t Command>
class C_MISC_RAIL_VOLTAGE : public C_MISC_VOLTAGE {
 public:
  C_MISC_RAIL_VOLTAGE(const ITEM_INFO* info, uint32_t size, uint32_t offset)
      : C_MISC_VOLTAGE(info, size, offset, Address, Command) {}
};

// 1 while the rail's pad drives high (the rail one step up), 0 while it is an input.
class C_GPIO_VOLTAGE_ITEM : public C_OCMR_ITEM {
 public:
  using C_OCMR_ITEM::C_OCMR_ITEM;
  void GetItem(ITEM_STATUS* pStatus) override;
  // ITEM_OP_SAVE stores the value plus one; ITEM_OP_APPLY drives the pad (odd: high, even: input).
  void SetItem(ITEM_STATUS* pStatus) override;
  // The pad that switches the item's rail; 0 for an id of no rail.
  static uint32_t PadOf(ItemId id);
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(C_VRM_VOLTAGE_ITEM) == 80, "arena size of C_VRM_VOLTAGE_ITEM");
static_assert(sizeof(C_MISC_VOLTAGE) == 72, "arena size of C_MISC_VOLTAGE");
static_assert(sizeof(C_GPIO_VOLTAGE_ITEM) == 64, "C_GPIO_VOLTAGE_ITEM has no fields of its own");
#endif

}  // namespace kestrel

#pragma once
// The BCLK setting (group 0x03), the customized-ratio indicator and the tuning preset (group
// 0x09), and the regulator's load-line and power-phase options (group 0x0E). The group 0x0E items
// drive the regulator at SMBus 0x20 under the ACPI global lock, because the firmware runs its own
// sequences on it.
#include <stdint.h>

#include "kestrel/items/stored_items.h"

namespace kestrel {

// BCLK in 10 kHz steps from 40.00 MHz: read-only. It holds no value and reads or writes neither
// its OCMR slice nor any clock.
class C_OCMR_ITEM_BCLK : public C_OCMR_ITEM {
 public:
  C_OCMR_ITEM_BCLK(const ITEM_INFO* info, uint32_t size, uint32_t offset);
  // Done, with the caller's value as it was.
  void GetItem(ITEM_STATUS* pStatus) override;
  // Refused as unsupported: nothing is written.
  void SetItem(ITEM_STATUS* pStatus) override;
};

// Reads 2 whatever the variable holds (once it could be read); a write of 0xFF changes nothing.
class C_CUSTOM_RATIO_ITEM : public C_OCMR_ITEM {
 public:
  // Internal on a processor without programmable turbo ratio limits.
  C_CUSTOM_RATIO_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

// The preset byte, read as "Manual" (1) while the regulator-voltage byte 0x15E is set.
class C_TUNING_PRESET_ITEM : public C_OCMR_ITEM {
 public:
  using C_OCMR_ITEM::C_OCMR_ITEM;
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

// The load-line calibration of either rail, or the power phases. The variable is read once, at
// construction (again at a read, until it could be read), and never written: what the item
// reports is the regulator's registers.
class C_LOAD_LINE_ITEM : public C_VARIABLE_ITEM {
 public:
  C_LOAD_LINE_ITEM(const ITEM_INFO* info, const char16_t* name, const EFI_GUID* guid, uint32_t size, uint32_t offset,
                   uint8_t storedPlusOne);
  // Over the OCMR settings, holding the value plus one.
  C_LOAD_LINE_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

 private:
  uint32_t Read(int32_t* value);
  uint32_t Write(int32_t value);
  // The current value from the variable, unless it is known already.
  [[nodiscard]] bool ReadStored();

  static constexpr int32_t VALUE_NOT_READ = -1;
  uint8_t storedPlusOne_;
  int32_t currentValue_ = VALUE_NOT_READ;
};

#pragma pack(push, 1)
// One power-phase setting: byte k goes to the register of column k.
struct POWER_PHASE_ROW {
  uint8_t allPhase;      // 0x1D bit 5
  uint8_t shedDis;       // 0x1E bit 4
  uint8_t threshold[4];  // 0x01 ... 0x04
  uint8_t shedLevel;     // 0x05 bits 6:4
  uint8_t threshold5;    // 0x06
  uint8_t gainA, gainB;  // 0x0B, 0x0C
};
#pragma pack(pop)
static_assert(sizeof(POWER_PHASE_ROW) == 10, "a power-phase row is 10 bytes");

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(C_LOAD_LINE_ITEM) == 72, "arena size of C_LOAD_LINE_ITEM");
#endif

}  // namespace kestrel

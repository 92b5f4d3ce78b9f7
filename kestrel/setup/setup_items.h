#pragma once
// The setup options with behaviour of their own: an in-memory performance byte, the turbo
// profile, the power-saving preset over sixteen setup items, the request to enter firmware setup
// and the board's watchdog. None of them takes the global lock.
#include "kestrel/firmware/uefi_variable.h"
#include "kestrel/items/item.h"

namespace kestrel {

// Kept only for the life of the library; it has no store and ignores the operation.
class C_SYSTEM_PERFORMANCE : public C_ITEM {
 public:
  using C_ITEM::C_ITEM;
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

 private:
  uint8_t value_ = 0;
};

// The profile goes to one overclocking setting and its inverse to the next.
class C_TURBO_PROFILE : public C_ITEM {
 public:
  explicit C_TURBO_PROFILE(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

// On or off for processor C-states, ASPM and hot plug at once, through the items' own slots so
// that their caches follow.
class C_POWER_SAVE_C_STATE : public C_ITEM {
 public:
  using C_ITEM::C_ITEM;
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

// Every write asks for the firmware's setup pages at the next boot, whatever its value.
class C_ENTER_BIOS_SETTING : public C_ITEM {
 public:
  using C_ITEM::C_ITEM;
  void SetItem(ITEM_STATUS* pStatus) override;
};

// The low byte of the value is the count in seconds; 0 stops the timer.
class C_WATCH_DOG_TIMER : public C_ITEM {
 public:
  using C_ITEM::C_ITEM;
  void SetItem(ITEM_STATUS* pStatus) override;
};

inline constexpr EFI_GUID GLOBAL_VARIABLE_GUID = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr uint8_t OS_INDICATION_BOOT_TO_FW_UI = 0x01;

#if UINTPTR_MAX == 0xFFFFFFFFu
// One byte after the descriptor; the compiler pads the object to 48.
static_assert(sizeof(C_SYSTEM_PERFORMANCE) == 48, "arena size of C_SYSTEM_PERFORMANCE");
static_assert(sizeof(C_TURBO_PROFILE) == 44 && sizeof(C_POWER_SAVE_C_STATE) == 44 &&
                  sizeof(C_ENTER_BIOS_SETTING) == 44 && sizeof(C_WATCH_DOG_TIMER) == 44,
              "the behaviour classes add no fields");
#endif

}  // namespace kestrel

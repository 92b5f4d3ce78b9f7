#pragma once
// The board's lighting switches, one byte each in the firmware's "SetupLedData" variable. Each
// item reads its byte once when it is built and answers from memory afterwards; the firmware's
// own later changes show only after the next load.
#include "kestrel/items/stored_items.h"

namespace kestrel {

inline constexpr UEFI_VARIABLE LED_DATA_VARIABLE = {u"SetupLedData", SETUP_VARIABLE.guid};

// The byte offsets of the switches within the variable.
constexpr uint32_t LED_DATA_LUMO_WDL = 3;
constexpr uint32_t LED_DATA_RGB_S0 = 4;
constexpr uint32_t LED_DATA_RGB_S5 = 5;

// An LED switch's byte carries its on/off value and a companion bit the firmware keeps with it.
struct LED_STATE {
  uint8_t byte;
  int32_t on;
  uint32_t companion;
};
inline constexpr LED_STATE LED_STATES[] = {
    // byte  on  companion
    {0, 1, 1},
    {1, 0, 0},
    {2, 1, 0},
    {3, 0, 1},
};
constexpr uint8_t LED_STATE_OTHER = 3;  // what any value but 0 and 1 encodes to

// The state of `byte`, or null for a byte outside the four states.
const LED_STATE* DecodeLedState(uint32_t byte);
uint8_t EncodeLedState(int32_t on, uint32_t companion);

// One byte of "SetupLedData", read through the cached read as the item is built.
class C_LED_DATA_ITEM : public C_NAMED_VARIABLE_ITEM<LED_DATA_VARIABLE> {
 public:
  C_LED_DATA_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset);

 protected:
  // False when the byte could not be read at load and still cannot: the item has no value.
  [[nodiscard]] bool ReadCurrent();

  static constexpr uint32_t NOT_READ = 0xFFFFFFFF;
  uint32_t current_;  // the byte as read at load or last written, or NOT_READ
};

// "LUMO WDL": reported, never written.
class C_LUMO_WDL_ITEM final : public C_LED_DATA_ITEM {
 public:
  using C_LED_DATA_ITEM::C_LED_DATA_ITEM;
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;
};

// An RGB LED on/off switch over the four-state byte. Needs "LUMO WDL" built before it.
class C_LED_SWITCH_ITEM : public C_LED_DATA_ITEM {
 public:
  C_LED_SWITCH_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

 protected:
  // The S0 switch stays as it is while "LUMO WDL" read 1 at load.
  virtual bool FollowsLumoWdl() const { return false; }

  uint32_t companion_ = 0;  // from the last GetItem that decoded a state
  int32_t lumoWdl_;         // "LUMO WDL" as it read at load, or CACHE_NOT_READ
};

class C_RGB_LED_S0_ITEM final : public C_LED_SWITCH_ITEM {
 public:
  using C_LED_SWITCH_ITEM::C_LED_SWITCH_ITEM;

 protected:
  bool FollowsLumoWdl() const override { return true; }
};

class C_RGB_LED_S5_ITEM final : public C_LED_SWITCH_ITEM {
 public:
  using C_LED_SWITCH_ITEM::C_LED_SWITCH_ITEM;
};

extern C_ITEM* g_pLumoWdl;         // 0x13060056 "LUMO WDL"
extern C_ITEM* g_pRgbLedS0Switch;  // 0x13060040 "RGB LED S0 Switch"
extern C_ITEM* g_pRgbLedS5Switch;  // 0x13060044 "RGB LED S5 Switch"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(C_LUMO_WDL_ITEM) == 68, "arena size of the lighting items");
static_assert(sizeof(C_RGB_LED_S0_ITEM) == 76 && sizeof(C_RGB_LED_S5_ITEM) == 76, "arena size of the LED switches");
#endif

}  // namespace kestrel

#include "kestrel/cooling/lighting.h"

#include "kestrel/firmware/global_lock.h"

namespace kestrel {

C_ITEM* g_pItem13060056;
C_ITEM* g_pItem13060040;
C_ITEM* g_pItem13060044;

const LED_STATE* DecodeLedState(uint32_t byte) {
  for (const LED_STATE& s : LED_STATES)
    if (s.byte == byte) return &s;
  return nullptr;
}

uint8_t EncodeLedState(int32_t on, uint32_t companion) {
  for (const LED_STATE& s : LED_STATES)
    if (s.on == on && s.companion == companion) return s.byte;
  return LED_STATE_OTHER;
}

C_LED_DATA_ITEM::C_LED_DATA_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset)
    : C_NAMED_VARIABLE_ITEM(info, size, offset) {
  ITEM_STATUS s{};
  C_CACHED_ITEM::GetItem(&s);
  current_ = static_cast<uint32_t>(s.value);
}

void C_LUMO_WDL_ITEM::GetItem(ITEM_STATUS* pStatus) {
  pStatus->value = static_cast<int32_t>(current_);
  pStatus->status = ITEM_STATUS_DONE;
}

// The firmware owns this setting: a set is accepted and changes nothing.
void C_LUMO_WDL_ITEM::SetItem(ITEM_STATUS* pStatus) { pStatus->status = ITEM_STATUS_DONE; }

C_LED_SWITCH_ITEM::C_LED_SWITCH_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset)
    : C_LED_DATA_ITEM(info, size, offset) {
  ITEM_STATUS s{};
  if (g_pItem13060056) g_pItem13060056->GetItem(&s);
  lumoWdl_ = s.value;
}

void C_LED_SWITCH_ITEM::GetItem(ITEM_STATUS* pStatus) {
  // A byte outside the four states leaves the caller's value and the companion bit as they are.
  if (const LED_STATE* state = DecodeLedState(current_)) {
    pStatus->value = state->on;
    companion_ = state->companion;
  }
  pStatus->status = ITEM_STATUS_DONE;
}

void C_LED_SWITCH_ITEM::SetItem(ITEM_STATUS* pStatus) {
  if (Frozen()) {
    pStatus->status = ITEM_STATUS_DONE;
    return;
  }
  uint8_t byte = EncodeLedState(static_cast<uint8_t>(pStatus->value), companion_);
  // The firmware drives the LEDs from this variable too: a lock it keeps leaves everything as it
  // was, and the set fails.
  if (!AcquireGlobalLock(GLOBAL_LOCK_TRIES)) {
    pStatus->status = ITEM_STATUS_INVALID;
    return;
  }
  WriteValue(byte);
  ReleaseGlobalLock();
  current_ = byte;
  pStatus->status = ITEM_STATUS_DONE;
}

}  // namespace kestrel

#include "kestrel/cooling/lighting.h"

#include "kestrel/firmware/global_lock.h"

namespace kestrel {

C_ITEM* g_pLumoWdl;
C_ITEM* g_pRgbLedS0Switch;
C_ITEM* g_pRgbLedS5Switch;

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

namespace {

// "LUMO WDL" through its item, or CACHE_NOT_READ when its byte cannot be read.
int32_t ReadLumoWdl() {
  ITEM_STATUS s{};
  return CallGetItem(g_pLumoWdl, &s) ? s.value : CACHE_NOT_READ;
}

}  // namespace

C_LED_DATA_ITEM::C_LED_DATA_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset)
    : C_NAMED_VARIABLE_ITEM(info, size, offset), current_(NOT_READ) {
  static_cast<void>(ReadCurrent());
}

bool C_LED_DATA_ITEM::ReadCurrent() {
  if (current_ != NOT_READ) return true;
  ITEM_STATUS s{};
  C_CACHED_ITEM::GetItem(&s);
  if (!ItemDone(&s)) return false;
  current_ = static_cast<uint32_t>(s.value);
  return true;
}

void C_LUMO_WDL_ITEM::GetItem(ITEM_STATUS* pStatus) {
  if (!ReadCurrent()) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->value = static_cast<int32_t>(current_);
  pStatus->status = ITEM_STATUS_DONE;
}

// The firmware owns this setting: a set is accepted and changes nothing.
void C_LUMO_WDL_ITEM::SetItem(ITEM_STATUS* pStatus) { pStatus->status = ITEM_STATUS_DONE; }

C_LED_SWITCH_ITEM::C_LED_SWITCH_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset)
    : C_LED_DATA_ITEM(info, size, offset), lumoWdl_(ReadLumoWdl()) {}

void C_LED_SWITCH_ITEM::GetItem(ITEM_STATUS* pStatus) {
  if (!ReadCurrent()) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  // A byte outside the four states leaves the caller's value and the companion bit as they are.
  if (const LED_STATE* state = DecodeLedState(current_)) {
    pStatus->value = state->on;
    companion_ = state->companion;
  }
  pStatus->status = ITEM_STATUS_DONE;
}

void C_LED_SWITCH_ITEM::SetItem(ITEM_STATUS* pStatus) {
  if (FollowsLumoWdl()) {
    // Whether the firmware owns the switch is unknown until "LUMO WDL" has been read. While it
    // owns it the write is refused as a failure: nothing was written, whatever the caller asked.
    if (lumoWdl_ == CACHE_NOT_READ) lumoWdl_ = ReadLumoWdl();
    if (lumoWdl_ == CACHE_NOT_READ || lumoWdl_ == 1) {
      pStatus->status = ITEM_STATUS_FAILED;
      return;
    }
  }
  uint8_t byte = EncodeLedState(static_cast<uint8_t>(pStatus->value), companion_);
  // The firmware drives the LEDs from this variable too: a lock it keeps leaves everything as it
  // was, and the set fails.
  ScopedGlobalLock lock(GLOBAL_LOCK_TRIES);
  if (!lock.Held()) {
    pStatus->status = ITEM_STATUS_INVALID;
    return;
  }
  bool written = WriteValue(byte);
  if (!written) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  current_ = byte;
  pStatus->status = ITEM_STATUS_DONE;
}

}  // namespace kestrel

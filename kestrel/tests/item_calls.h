#pragma once
// An item called as the registrar's get and set callbacks call it: a status block filled as a
// host fills it, through the dispatcher the callbacks call.
#include <cstdint>

#include "kestrel/items/chain.h"

inline ITEM_STATUS CallGetItem(kestrel::C_ITEM* item, int32_t value = 0, void* buffer = nullptr,
                               uint32_t bufferSize = 0) {
  ITEM_STATUS s{};
  s.value = value;
  s.buffer = buffer;
  s.bufferSize = bufferSize;
  kestrel::DispatchGetItem(item, &s);
  return s;
}

inline ITEM_STATUS CallSetItem(kestrel::C_ITEM* item, int32_t value, uint32_t operation = 0, void* buffer = nullptr,
                               uint32_t bufferSize = 0) {
  ITEM_STATUS s{};
  s.value = value;
  s.operation = operation;
  s.buffer = buffer;
  s.bufferSize = bufferSize;
  kestrel::DispatchSetItem(item, &s);
  return s;
}

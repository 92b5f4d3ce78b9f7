// Byte and text helpers: the library carries no run-time library.
#include "tamarack/bytes.h"

#ifndef TAMARACK_FREESTANDING
#include <cstring>

// Over a run-time library (tests, fuzz harnesses) whole ranges go through it: the sanitizers
// check a range at once instead of each byte, and the harnesses move whole capsules many times a
// second. Overlapping ranges keep the byte loop, whose forward order callers may rely on.
static bool apart(const void* a, const void* b, uint32_t length) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x + length <= y || y + length <= x;
}
#endif

void copy_bytes(void* to, const void* from, uint32_t length) {
  uint8_t* t = static_cast<uint8_t*>(to);
  const uint8_t* f = static_cast<const uint8_t*>(from);
#ifndef TAMARACK_FREESTANDING
  if (length == 0) return;
  if (apart(to, from, length)) return void(std::memcpy(to, from, length));
#endif
  for (uint32_t i = 0; i < length; ++i) t[i] = f[i];
}

void fill_bytes(void* to, uint8_t value, uint32_t length) {
#ifndef TAMARACK_FREESTANDING
  if (length != 0) std::memset(to, value, length);
#else
  uint8_t* t = static_cast<uint8_t*>(to);
  for (uint32_t i = 0; i < length; ++i) t[i] = value;
#endif
}

bool equal_bytes(const void* a, const void* b, uint32_t length) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
#ifndef TAMARACK_FREESTANDING
  return length == 0 || std::memcmp(x, y, length) == 0;
#else
  for (uint32_t i = 0; i < length; ++i)
    if (x[i] != y[i]) return false;
  return true;
#endif
}

bool equal_text(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (!*a) return true;
  }
}

uint32_t read32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
uint16_t read16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }
void write32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

int64_t find_bytes(const uint8_t* data, uint32_t length, const void* pattern, uint32_t patternLength) {
  if (patternLength == 0 || length < patternLength) return -1;
  for (uint32_t at = 0; at <= length - patternLength; ++at)
    if (equal_bytes(data + at, pattern, patternLength)) return at;
  return -1;
}

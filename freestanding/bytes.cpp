#include "freestanding/bytes.h"

#if __STDC_HOSTED__
#include <string.h>
#endif

namespace {

#if __STDC_HOSTED__
// Over a run-time library (tests, fuzz harnesses, native tools) whole ranges go through it: the
// sanitizers check a range at once instead of each byte, and the harnesses move whole capsules
// many times a second. Overlapping ranges keep the loops, whose order callers rely on.
constexpr uint32_t SHORT_COMPARE = 32;

bool Apart(const void* a, const void* b, uint32_t length) {
  uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x + length <= y || y + length <= x;
}
#endif

// The first offset at which the pattern's low bytes stand in the data, or -1.
template <typename Unit>
int64_t FindPattern(const uint8_t* data, uint32_t length, const Unit* pattern, uint32_t patternLength) {
  // A pattern longer than the data has no offset to compare at.
  if (patternLength > length) return -1;
  for (uint32_t i = 0; i <= length - patternLength; ++i) {
    uint32_t j = 0;
    while (j < patternLength && data[i + j] == static_cast<uint8_t>(pattern[j])) ++j;
    if (j == patternLength) return i;
  }
  return -1;
}

}  // namespace

uint32_t WideLength(const uint16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

int32_t FindWidePattern(const uint8_t* data, uint32_t length, const uint16_t* pattern) {
  return static_cast<int32_t>(FindPattern(data, length, pattern, WideLength(pattern)));
}

int64_t FindBytes(const uint8_t* data, uint32_t length, const void* pattern, uint32_t patternLength) {
  if (patternLength == 0) return -1;
  return FindPattern(data, length, static_cast<const uint8_t*>(pattern), patternLength);
}

uint32_t CompareBytes(const void* a, const void* b, uint32_t length) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
#if __STDC_HOSTED__
  // Short ones stay in the loop: a marker compared at every step of a scan mostly differs in its
  // first byte, which the loop sees sooner than a call through the sanitizers' interceptor.
  if (length >= SHORT_COMPARE && memcmp(x, y, length) == 0) return 0;
#endif
  for (uint32_t i = 0; i < length; ++i)
    if (x[i] != y[i]) return i + 1;
  return 0;
}

void CopyBytes(void* destination, const void* source, uint32_t length) {
#if __STDC_HOSTED__
  if (length == 0) return;
  if (Apart(destination, source, length)) return void(memcpy(destination, source, length));
#endif
  uintptr_t d = reinterpret_cast<uintptr_t>(destination), s = reinterpret_cast<uintptr_t>(source);
  if (((d | s | length) & 3) == 0) {
    uint32_t* to = static_cast<uint32_t*>(destination);
    const uint32_t* from = static_cast<const uint32_t*>(source);
    for (uint32_t i = length / 4; i > 0; --i) to[i - 1] = from[i - 1];
    return;
  }
  uint8_t* to = static_cast<uint8_t*>(destination);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  for (uint32_t i = length; i > 0; --i) to[i - 1] = from[i - 1];
}

void* FillBytes(void* destination, uint8_t value, uint32_t length) {
#if __STDC_HOSTED__
  if (length != 0) return memset(destination, value, length);
#endif
  uint8_t* to = static_cast<uint8_t*>(destination);
  for (uint32_t i = length; i > 0; --i) to[i - 1] = value;
  return destination;
}

bool EqualText(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (!*a) return true;
  }
}

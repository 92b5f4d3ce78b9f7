/*
 * Plain loops over caller-supplied memory, with no state and no allocation; apart from the pattern
 * search, which checks its range, they trust the caller's lengths and terminators.
 */
#include "kestrel/hw/primitives.h"

namespace kestrel {

uint32_t WideLength(const uint16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Each character is cut to its low byte, so 0x0141 matches a data byte 0x41. An empty pattern
// matches at offset 0.
int32_t FindWidePattern(const uint8_t* data, uint32_t length, const uint16_t* pattern) {
  uint32_t patternLength = WideLength(pattern);
  // A pattern longer than the data has no offset to compare at.
  if (patternLength > length) return -1;
  // The check above keeps this unsigned subtraction from wrapping; 5 bytes and a 3-character
  // pattern try offsets 0 to 2.
  for (uint32_t i = 0; i <= length - patternLength; ++i) {
    uint32_t j = 0;
    while (j < patternLength && data[i + j] == static_cast<uint8_t>(pattern[j])) ++j;
    if (j == patternLength) return static_cast<int32_t>(i);
  }
  return -1;
}

// The added 1 keeps a difference at index 0 distinct from equality.
uint32_t CompareBytes(const void* a, const void* b, uint32_t length) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < length; ++i)
    if (x[i] != y[i]) return i + 1;
  return 0;
}

// Copying downwards keeps an overlapping move to a higher address intact; an overlapping move to a
// lower one would overwrite source bytes before they are read.
void CopyBytes(void* destination, const void* source, uint32_t length) {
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
  uint8_t* to = static_cast<uint8_t*>(destination);
  for (uint32_t i = length; i > 0; --i) to[i - 1] = value;
  return destination;
}

}  // namespace kestrel

#pragma once
// The byte, text and little-endian helpers both libraries use in place of a run-time library.
#include <stdint.h>

// Characters before the first 0.
uint32_t WideLength(const uint16_t* text);
// First offset at which the data bytes equal the low bytes of the pattern's characters, or -1.
int32_t FindWidePattern(const uint8_t* data, uint32_t length, const uint16_t* pattern);
// Offset of the first `pattern` in `data`, or -1; an empty pattern is found nowhere.
[[nodiscard]] int64_t FindBytes(const uint8_t* data, uint32_t length, const void* pattern, uint32_t patternLength);
// 0 when equal, else 1 + the index of the first differing byte.
uint32_t CompareBytes(const void* a, const void* b, uint32_t length);
// Last byte first; by 32-bit words when both pointers and the length are multiples of 4.
void CopyBytes(void* destination, const void* source, uint32_t length);
// Last byte first; returns the destination.
void* FillBytes(void* destination, uint8_t value, uint32_t length);
// Terminators included.
[[nodiscard]] bool EqualText(const char* a, const char* b);

[[nodiscard]] inline bool EqualBytes(const void* a, const void* b, uint32_t length) {
  return CompareBytes(a, b, length) == 0;
}

// Little-endian values at any alignment.
[[nodiscard]] inline uint16_t ReadLe16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }
[[nodiscard]] inline uint32_t ReadLe32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
inline void WriteLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

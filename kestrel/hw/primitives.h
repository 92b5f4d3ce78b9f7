#pragma once
// The memory and text primitives the library uses in place of a run-time library.
#include <stdint.h>

namespace kestrel {

// Characters before the first 0.
uint32_t WideLength(const uint16_t* text);
// First offset at which the data bytes equal the low bytes of the pattern's characters, or -1.
int32_t FindWidePattern(const uint8_t* data, uint32_t length, const uint16_t* pattern);
// 0 when equal, else 1 + the index of the first differing byte.
uint32_t CompareBytes(const void* a, const void* b, uint32_t length);
// Last byte first; by 32-bit words when both pointers and the length are multiples of 4.
void CopyBytes(void* destination, const void* source, uint32_t length);
// Last byte first; returns the destination.
void* FillBytes(void* destination, uint8_t value, uint32_t length);

}  // namespace kestrel

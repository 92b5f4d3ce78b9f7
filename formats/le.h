#pragma once
// Little-endian fields at any alignment, for the parsers and writers of this folder and the tools
// that lay out the same firmware records.
#include <stdint.h>

namespace formats {

inline uint32_t Le(const uint8_t* at, unsigned bytes) {
  uint32_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= uint32_t(at[i]) << (8 * i);
  return value;
}
inline void PutLe(uint8_t* at, uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

}  // namespace formats

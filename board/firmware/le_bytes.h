#pragma once
// Little-endian fields of the request blocks the firmware reads in memory, and the buffers
// those blocks point to.
#include <cstdint>

#include "board/machine/memory_map.h"

namespace board {

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }
inline void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A buffer a request names, as the firmware may touch it: inside one byte-backed range, and
// for a buffer it writes, not in a read-only one (the flash window). Null otherwise.
inline uint8_t* requestBuffer(const MemoryMap& memory, uint64_t physical, uint64_t size, bool writes) {
  const MemoryMap::Region* r = memory.find(physical);
  if (!r || (writes && r->readOnly)) return nullptr;
  return memory.bytesAt(physical, size);
}

}  // namespace board

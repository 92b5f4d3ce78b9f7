#pragma once
// The one source of item objects: a zero-filled static 4 MiB array and an offset that only grows.
#include <stdint.h>

namespace kestrel {

constexpr uint32_t ARENA_SIZE = 0x400000;

// Exactly `size` bytes (not rounded), or null once the arena is exhausted. A failed allocation
// leaves the offset advanced, so every later one fails as well.
void* ArenaAlloc(uint32_t size);
uint32_t ArenaUsed();
// Zero-fills the arena and sets the offset (a host that builds the catalogue again, tests).
void ArenaReset(uint32_t offset = 0);

}  // namespace kestrel

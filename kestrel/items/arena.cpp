#include "kestrel/items/arena.h"

#include "freestanding/bytes.h"

namespace kestrel {

namespace {
alignas(16) uint8_t arena[ARENA_SIZE];
uint32_t arenaOffset = 0;
}  // namespace

void* ArenaAlloc(uint32_t size) {
  uint32_t start = arenaOffset;
  arenaOffset = start + size;
  // Once past the end the offset stays there: it must not wrap back over built items.
  if (arenaOffset < start) arenaOffset = UINT32_MAX;
  if (arenaOffset > ARENA_SIZE) return nullptr;
  return arena + start;
}

uint32_t ArenaUsed() { return arenaOffset; }

void ArenaReset(uint32_t offset) {
  FillBytes(arena, 0, ARENA_SIZE);
  arenaOffset = offset;
}

}  // namespace kestrel

#pragma once
// The identity block's place in an image: the board, the update library, romtool and the updater
// all find it here, by one rule. The marker GUID is searched from the top down in 8-byte steps (a
// marker at offset 0 does not count); the block is the first "$BOOTEFI$" at or after it, and it
// must lie wholly inside the image: a block cut short by the image's end is no block.
// Freestanding: compiled into the update library's DLLs as well.
#include <stdint.h>

namespace formats {

enum class IdentityScan : uint8_t {
  FOUND,
  NO_MARKER,     // no marker GUID above offset 0
  NO_SIGNATURE,  // a marker, but no "$BOOTEFI$" after it
  CUT_SHORT,     // the block after the marker runs past the image's end
};

struct IdentityPlace {
  IdentityScan result;
  // FOUND: where the block starts; NO_SIGNATURE: where the marker is; CUT_SHORT: where the cut
  // block starts.
  uint32_t offset;
  bool found() const { return result == IdentityScan::FOUND; }
};

IdentityPlace FindIdentityBlock(const uint8_t* image, uint32_t length);

// What a scan that found no block found instead, and what it looked for, in words.
const char* IdentityScanText(IdentityScan result);

}  // namespace formats

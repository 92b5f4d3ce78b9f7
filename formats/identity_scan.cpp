#include "formats/identity_scan.h"

#include "identity_block.h"

namespace formats {

namespace {
constexpr uint32_t MARKER_SIZE = sizeof board_identity::IDENTITY_MARKER;
constexpr uint32_t SIGNATURE_SIZE = sizeof board_identity::IDENTITY_SIGNATURE - 1;
constexpr uint32_t BLOCK_SIZE = sizeof(board_identity::IDENTITY_BLOCK);

bool Equal(const uint8_t* a, const uint8_t* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
}  // namespace

IdentityPlace FindIdentityBlock(const uint8_t* image, uint32_t length) {
  const uint8_t* marker = board_identity::IDENTITY_MARKER;
  const uint8_t* signature = reinterpret_cast<const uint8_t*>(board_identity::IDENTITY_SIGNATURE);
  if (length < MARKER_SIZE + 8) return {IdentityScan::NO_MARKER, 0};
  // The block lies near the top: each step compares the marker's first byte before the whole of it.
  uint32_t n = (length & ~7u) - MARKER_SIZE;
  while (n > 0 && !(image[n] == marker[0] && Equal(image + n, marker, MARKER_SIZE))) n -= 8;
  if (n == 0) return {IdentityScan::NO_MARKER, 0};
  for (uint32_t j = n; j + SIGNATURE_SIZE <= length; ++j) {
    if (image[j] != signature[0] || !Equal(image + j, signature, SIGNATURE_SIZE)) continue;
    if (BLOCK_SIZE > length - j) return {IdentityScan::CUT_SHORT, j};
    return {IdentityScan::FOUND, j};
  }
  return {IdentityScan::NO_SIGNATURE, n};
}

const char* IdentityScanText(IdentityScan result) {
  switch (result) {
    case IdentityScan::FOUND: return "the identity block";
    case IdentityScan::NO_MARKER: return "no identity marker GUID above the image's start";
    case IdentityScan::NO_SIGNATURE: return "an identity marker without \"$BOOTEFI$\" after it";
    case IdentityScan::CUT_SHORT: return "an identity block of 157 bytes cut short by the image's end";
  }
  return "an unknown identity scan result";
}

}  // namespace formats

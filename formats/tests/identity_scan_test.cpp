// The identity block's one scan, on small images that place its marker and signature at the
// edges where the board, the update library, romtool and the updater once read it differently.
#include "formats/identity_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "identity_block.h"

using formats::FindIdentityBlock;
using formats::IdentityScan;

namespace {

constexpr uint32_t kSize = 0x1000;
constexpr uint32_t kBlock = sizeof(board_identity::IDENTITY_BLOCK);

struct Placed {
  int64_t marker = -1;     // where the marker GUID goes, or none
  int64_t signature = -1;  // where "$BOOTEFI$" goes, or none
};

std::vector<uint8_t> imageWith(const std::vector<Placed>& places, uint32_t size = kSize) {
  std::vector<uint8_t> image(size, 0xFF);
  for (const Placed& p : places) {
    if (p.marker >= 0) std::memcpy(&image[p.marker], board_identity::IDENTITY_MARKER, 16);
    if (p.signature >= 0) std::memcpy(&image[p.signature], board_identity::IDENTITY_SIGNATURE, 9);
  }
  return image;
}

TEST(IdentityScan, OneRuleForEveryReader) {
  struct Case {
    const char* what;
    std::vector<Placed> places;
    uint32_t size;
    IdentityScan result;
    uint32_t offset;
  } cases[] = {
      {"marker, then the block", {{0x800, 0x820}}, kSize, IdentityScan::FOUND, 0x820},
      {"the last marker counts", {{0x100, 0x120}, {0x800, 0x840}}, kSize, IdentityScan::FOUND, 0x840},
      {"a signature before the marker is not the block",
       {{-1, 0x100}, {0x800, -1}},
       kSize,
       IdentityScan::NO_SIGNATURE,
       0x800},
      {"a marker at offset 0 does not count", {{0, 0x40}}, kSize, IdentityScan::NO_MARKER, 0},
      {"a marker off the 8-byte grid is not seen", {{0x804, 0x820}}, kSize, IdentityScan::NO_MARKER, 0},
      {"the block ends at the image's end",
       {{(kSize - kBlock - 16) & ~7u, kSize - kBlock}},
       kSize,
       IdentityScan::FOUND,
       kSize - kBlock},
      {"a block cut short by the end", {{kSize - 64, kSize - 40}}, kSize, IdentityScan::CUT_SHORT, kSize - 40},
      {"a signature cut by the end", {{kSize - 16, -1}}, kSize, IdentityScan::NO_SIGNATURE, kSize - 16},
      {"nothing at all", {}, kSize, IdentityScan::NO_MARKER, 0},
      {"an image too small for a marker", {}, 20, IdentityScan::NO_MARKER, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = imageWith(c.places, c.size);
    formats::IdentityPlace place = FindIdentityBlock(image.data(), c.size);
    EXPECT_EQ(place.result, c.result) << c.what << ": " << formats::IdentityScanText(place.result);
    EXPECT_EQ(place.offset, c.offset) << c.what;
  }
}

TEST(IdentityScan, ReadsNothingPastTheLengthItIsGiven) {
  // The block would fit in the buffer, not in the length the caller names.
  std::vector<uint8_t> image = imageWith({{0x800, 0x820}});
  formats::IdentityPlace place = FindIdentityBlock(image.data(), 0x820 + kBlock - 1);
  EXPECT_EQ(place.result, IdentityScan::CUT_SHORT);
}

}  // namespace

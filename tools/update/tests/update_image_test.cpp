// The updater's own reading of flash images: versions, the NVRAM record block it rebuilds when it
// resumes a cut update, and which differences verify counts as planned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "flash_image.h"

using namespace update_tool;
using board_identity::NVRAM_RECORD_BLOCK;
using board_identity::NVRAM_RECORD_BLOCK_SIZE;

namespace {

// A record block: header, then records of (tag, data text).
std::vector<uint8_t> block(std::initializer_list<std::pair<uint32_t, std::string>> records, size_t size = 0x100) {
  // Space after the last record stays 0xFF, as does the padding. Nothing checks the records
  // against `size`, so a caller must keep 8 header bytes plus all padded records within it.
  std::vector<uint8_t> b(size, 0xFF);
  std::memcpy(b.data(), "HDR1\x01\0\0\0", 8);
  size_t at = 8;
  for (const auto& [tag, data] : records) {
    uint32_t length = uint32_t(data.size());
    std::memcpy(&b[at], &tag, 4);
    std::memcpy(&b[at + 4], &length, 4);
    std::memcpy(&b[at + 8], data.data(), data.size());
    // The stored length is the unpadded one, while the next record starts on a multiple of 4:
    // "old" has length 3 but advances by 8 + 4 = 12 bytes.
    at += 8 + ((data.size() + 3) & ~size_t(3));
  }
  return b;
}

std::vector<uint32_t> tags(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> out;
  // The result needs a name that outlives the loop, because `value()` can return a reference into
  // it.
  auto records = readRecords(b);
  for (const Record& r : records.value()) out.push_back(r.tag);
  return out;
}

bool holds(const std::vector<uint8_t>& b, std::string_view text) {
  // This searches the raw bytes, so a match says nothing about which record holds the text; the
  // tests pair it with `tags`.
  return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

constexpr uint32_t SERL = 0x4C524553;

}  // namespace

TEST(UpdateImage, VersionsCompareByTheirNumbers) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"01.04", "01.05", -1}, {"01.05", "01.05", 0}, {"02.00", "01.99", 1}, {"01.10", "01.09", 1}};
  for (const Case& c : cases) {
    int got = compareVersions(c.a, c.b);
    // Only the sign of the result is compared, so its magnitude is free to change.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " against " << c.b;
  }
}

TEST(UpdateImage, MergeKeepsTheBoardsRecordsAndAppendsTheNewSicf) {
  auto current = block({{SERL, "KS7P1-260042"}, {TAG_SICF, "old"}, {0x31564E, "x"}});
  auto image = block({{TAG_SICF, "new config"}, {SERL, "KS7P1-000000"}});
  auto merged = mergeRecords(current, image);
  ASSERT_TRUE(merged);
  EXPECT_EQ(0, std::memcmp(merged->data(), current.data(), 8)) << "the board's header";
  // The old SICF is gone from the middle, the other records keep their order, and the image's own
  // SERL is not taken over.
  EXPECT_EQ(tags(*merged), (std::vector<uint32_t>{SERL, 0x31564E, TAG_SICF}));
  EXPECT_TRUE(holds(*merged, "KS7P1-260042"));
  EXPECT_TRUE(holds(*merged, "new config"));
}

TEST(UpdateImage, MergeRefusesWhatItCannotBuild) {
  auto current = block({{SERL, "KS7P1-260042"}});
  std::vector<uint8_t> erased(0x100, 0xFF);
  EXPECT_FALSE(mergeRecords(current, block({{SERL, "no SICF"}}))) << "an image without SICF";
  EXPECT_FALSE(mergeRecords(erased, block({{TAG_SICF, "new"}}))) << "an erased current block";
  auto runsPast = current;
  uint32_t huge = 0x1000;
  // Offset 12 is the first record's length field: 8 header bytes, then its 4-byte tag.
  std::memcpy(&runsPast[12], &huge, 4);
  EXPECT_FALSE(readRecords(runsPast)) << "a record running past the block";
  // A record that does not fit before the new SICF is dropped, never written past the block.
  auto full = block({{SERL, std::string(0x60, 'a')}, {0x31564E, std::string(0x60, 'b')}});
  // The two old records end at 8 + 0x68 + 0x68 = 0xD8, and the new SICF needs 0x48, which would
  // reach 0x120 in a 0x100 block. Without the second record it ends at 0xB8.
  auto merged = mergeRecords(full, block({{TAG_SICF, std::string(0x40, 'c')}}));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->size(), full.size());
  EXPECT_EQ(tags(*merged), (std::vector<uint32_t>{SERL, TAG_SICF}));
}

TEST(UpdateImage, VerifyExpectsOnlyThePlannedDifferences) {
  std::vector<uint8_t> image(IMAGE_SIZE, 0), flash;
  const uint32_t usMain = 0x690000, bsa = usMain + 0x100;
  // The length 0x10 puts the data at `bsa + 8` up to, but not including, `bsa + 0x18`; the edits
  // to `flash` below fall on either side of that end.
  std::memcpy(&image[bsa], "BSA_\x10\0\0\0", 8);
  auto fresh = block({{TAG_SICF, "new"}}, NVRAM_RECORD_BLOCK_SIZE);
  std::copy(fresh.begin(), fresh.end(), image.begin() + NVRAM_RECORD_BLOCK);
  // Captures by reference, so each call compares `flash` as it is at that moment. A region missing
  // from the result counts as "same".
  auto differs = [&](const char* region) {
    for (const RegionDifference& d : compareRegions(flash, image, 0x500000))
      if (!std::strcmp(d.region, region)) return d.expected ? "expected" : "unexpected";
    return "same";
  };

  flash = image;
  std::memcpy(&flash[bsa + 8], "serial", 6);  // the carried BSA_ data
  auto merged = block({{SERL, "KS7P1-260042"}, {TAG_SICF, "new"}}, NVRAM_RECORD_BLOCK_SIZE);
  std::copy(merged.begin(), merged.end(), flash.begin() + NVRAM_RECORD_BLOCK);
  flash[0x570010] ^= 1;  // FV_EVENT_LOG, never written
  EXPECT_STREQ(differs("FV_US_MAIN"), "expected");
  EXPECT_STREQ(differs("FV_BACKUP"), "expected");
  EXPECT_STREQ(differs("FV_EVENT_LOG"), "expected");
  EXPECT_STREQ(differs("FV_MAIN"), "same");

  // These edits add to the planned differences above, so one unplanned change must outweigh them
  // within the same region.
  flash[bsa + 0x20] ^= 1;                                    // past the BSA_ data
  std::fill_n(flash.begin() + NVRAM_RECORD_BLOCK, 8, 0xFF);  // the block's header erased by a cut
  flash[0x800000] ^= 1;
  EXPECT_STREQ(differs("FV_US_MAIN"), "unexpected");
  EXPECT_STREQ(differs("FV_BACKUP"), "unexpected");
  EXPECT_STREQ(differs("FV_MAIN"), "unexpected");
}

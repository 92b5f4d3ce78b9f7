// The updater's own reading of flash images: versions, the NVRAM record block, and which
// differences verify counts as planned.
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
std::vector<uint8_t> Block(std::initializer_list<std::pair<uint32_t, std::string>> records, size_t size = 0x100) {
  std::vector<uint8_t> b(size, 0xFF);
  std::memcpy(b.data(), "HDR1\x01\0\0\0", 8);
  size_t at = 8;
  for (const auto& [tag, data] : records) {
    uint32_t length = uint32_t(data.size());
    std::memcpy(&b[at], &tag, 4);
    std::memcpy(&b[at + 4], &length, 4);
    std::memcpy(&b[at + 8], data.data(), data.size());
    at += 8 + ((data.size() + 3) & ~size_t(3));
  }
  return b;
}

std::vector<uint32_t> Tags(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> out;
  auto records = ReadRecords(b);
  for (const Record& r : records.value()) out.push_back(r.tag);
  return out;
}

constexpr uint32_t SERL = 0x4C524553;

}  // namespace

TEST(UpdateImage, VersionsCompareByTheirNumbers) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"01.04", "01.05", -1}, {"01.05", "01.05", 0}, {"02.00", "01.99", 1}, {"01.10", "01.09", 1}};
  for (const Case& c : cases) {
    int got = CompareVersions(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " against " << c.b;
  }
}

TEST(UpdateImage, RecordsAreReadAsTheLibraryReadsThem) {
  auto current = Block({{SERL, "KS7P1-260042"}, {TAG_SICF, "old"}});
  EXPECT_EQ(Tags(current), (std::vector<uint32_t>{SERL, TAG_SICF}));
  // A record running past the block ends the list: neither it nor what follows is the block's.
  auto runsPast = current;
  uint32_t huge = 0x1000;
  std::memcpy(&runsPast[12], &huge, 4);
  EXPECT_EQ(Tags(runsPast), (std::vector<uint32_t>{}));
  EXPECT_FALSE(ReadRecords(std::vector<uint8_t>(0x100, 0xFF))) << "an erased block";
}

TEST(UpdateImage, VerifyExpectsOnlyThePlannedDifferences) {
  std::vector<uint8_t> image(IMAGE_SIZE, 0), flash;
  const uint32_t usMain = 0x690000, bsa = usMain + 0x100;
  std::memcpy(&image[bsa], "BSA_\x10\0\0\0", 8);
  auto fresh = Block({{TAG_SICF, "new"}}, NVRAM_RECORD_BLOCK_SIZE);
  std::copy(fresh.begin(), fresh.end(), image.begin() + NVRAM_RECORD_BLOCK);
  auto differs = [&](const char* region) {
    for (const RegionDifference& d : CompareRegions(flash, image, 0x500000))
      if (!std::strcmp(d.region, region)) return d.expected ? "expected" : "unexpected";
    return "same";
  };

  flash = image;
  std::memcpy(&flash[bsa + 8], "serial", 6);  // the carried BSA_ data
  auto merged = Block({{SERL, "KS7P1-260042"}, {TAG_SICF, "new"}}, NVRAM_RECORD_BLOCK_SIZE);
  std::copy(merged.begin(), merged.end(), flash.begin() + NVRAM_RECORD_BLOCK);
  flash[0x570010] ^= 1;  // FV_EVENT_LOG, never written
  EXPECT_STREQ(differs("FV_US_MAIN"), "expected");
  EXPECT_STREQ(differs("FV_BACKUP"), "expected");
  EXPECT_STREQ(differs("FV_EVENT_LOG"), "expected");
  EXPECT_STREQ(differs("FV_MAIN"), "same");

  flash[bsa + 0x20] ^= 1;                                    // past the BSA_ data
  std::fill_n(flash.begin() + NVRAM_RECORD_BLOCK, 8, 0xFF);  // the block's header erased by a cut
  flash[0x800000] ^= 1;
  EXPECT_STREQ(differs("FV_US_MAIN"), "unexpected");
  EXPECT_STREQ(differs("FV_BACKUP"), "unexpected");
  EXPECT_STREQ(differs("FV_MAIN"), "unexpected");
}

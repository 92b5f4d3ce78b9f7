// The board's own data an update carries, by the one rule the update library, the firmware's flash
// service, the updater and romtool read the NVRAM record block by.
#include "formats/board_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace board_identity;

namespace {

constexpr uint32_t SERL = 0x4C524553, OTHER = 0x31564E;

// A record block: header, then records of (tag, data text); a length given overrides the data's.
struct Put {
  uint32_t tag;
  std::string data;
  uint32_t length = ~0u;
};
std::vector<uint8_t> block(const std::vector<Put>& records) {
  std::vector<uint8_t> b(NVRAM_RECORD_BLOCK_SIZE, 0xFF);
  std::memcpy(b.data(), "HDR1\x01\0\0\0", 8);
  size_t at = NVRAM_BLOCK_HEADER;
  for (const Put& r : records) {
    uint32_t length = r.length == ~0u ? uint32_t(r.data.size()) : r.length;
    std::memcpy(&b[at], &r.tag, 4);
    std::memcpy(&b[at + 4], &length, 4);
    std::memcpy(&b[at + 8], r.data.data(), r.data.size());
    at += 8 + ((r.data.size() + 3) & ~size_t(3));
  }
  return b;
}

std::vector<uint32_t> tags(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> out;
  for (uint32_t at = NVRAM_BLOCK_HEADER, size; (size = nvram_record_size(b.data(), at)) != 0; at += size)
    out.push_back(le32_at(b.data() + at));
  return out;
}

bool holds(const std::vector<uint8_t>& b, std::string_view text) {
  return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

TEST(RecordBlock, ARecordRunningPastTheBlockEndsTheList) {
  const uint32_t fill = NVRAM_RECORD_BLOCK_SIZE - NVRAM_BLOCK_HEADER - 8;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> tags;
  } cases[] = {
      {"records up to the end tag",
       block({{SERL, "KS7P1-260042"}, {NVRAM_RECORD_SICF, "cfg"}}),
       {SERL, NVRAM_RECORD_SICF}},
      {"a length past the block", block({{SERL, "KS7P1", 0x10000}}), {}},
      {"what follows a record running past the block is not the block's",
       block({{SERL, "KS7P1"}, {OTHER, "x", NVRAM_RECORD_BLOCK_SIZE}, {NVRAM_RECORD_SICF, "cfg"}}),
       {SERL}},
      {"a record that ends at the block's end", block({{SERL, std::string(fill, 's')}}), {SERL}},
      {"one byte longer runs past it", block({{SERL, std::string(fill, 's'), fill + 1}}), {}},
      {"an erased block holds none", std::vector<uint8_t>(NVRAM_RECORD_BLOCK_SIZE, 0xFF), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(tags(c.bytes), c.tags) << c.what;
}

TEST(RecordBlock, MergeKeepsTheBoardsRecordsAndAppendsTheNewSicf) {
  auto current = block({{SERL, "KS7P1-260042"}, {NVRAM_RECORD_SICF, "old"}, {OTHER, "x"}});
  auto image = block({{NVRAM_RECORD_SICF, "new config"}, {SERL, "KS7P1-000000"}});
  NVRAM_RECORD sicf;
  ASSERT_TRUE(find_sicf_record(image.data(), sicf));
  std::vector<uint8_t> scratch(NVRAM_RECORD_BLOCK_SIZE);
  merge_nvram_records(image.data(), current.data(), sicf, scratch.data());
  EXPECT_EQ(0, std::memcmp(image.data(), current.data(), 8)) << "the board's header";
  EXPECT_EQ(tags(image), (std::vector<uint32_t>{SERL, OTHER, NVRAM_RECORD_SICF}));
  EXPECT_TRUE(holds(image, "KS7P1-260042"));
  EXPECT_TRUE(holds(image, "new config"));
  EXPECT_FALSE(find_sicf_record(block({{SERL, "no SICF"}}).data(), sicf)) << "an image without SICF merges nothing";
}

TEST(RecordBlock, ARecordThatDoesNotFitBeforeTheNewSicfIsDropped) {
  const std::string big(0x1F00, 'a');
  auto current = block({{SERL, big}, {OTHER, big}});
  auto image = block({{NVRAM_RECORD_SICF, std::string(0x400, 'c')}});
  NVRAM_RECORD sicf;
  ASSERT_TRUE(find_sicf_record(image.data(), sicf));
  std::vector<uint8_t> scratch(NVRAM_RECORD_BLOCK_SIZE);
  merge_nvram_records(image.data(), current.data(), sicf, scratch.data());
  EXPECT_EQ(tags(image), (std::vector<uint32_t>{SERL, NVRAM_RECORD_SICF}));
}

TEST(BsaBlock, FoundOnlyWhereItsLengthFits) {
  struct Case {
    const char* what;
    std::string region;
    bool found;
    uint32_t length, data;
  } cases[] = {
      {"the first BSA_ and its data", std::string("xxBSA_\x04\0\0\0SN01BSA_", 18), true, 4, 10},
      {"a length past the region", std::string("BSA_\x10\0\0\0SN", 10), false, 0, 0},
      {"a marker cut before its length", std::string("xxBSA_\x04", 7), false, 0, 0},
      {"no marker", std::string("BSB_\x04\0\0\0SN01", 12), false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t length = 0, data = 0;
    bool found = find_bsa(reinterpret_cast<const uint8_t*>(c.region.data()), uint32_t(c.region.size()), length, data);
    EXPECT_EQ(found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(std::make_pair(length, data), std::make_pair(c.length, c.data)) << c.what;
    }
  }
}

// The writers romtool builds its images through: what they write reads back by the rules above.
TEST(RecordBlock, WrittenRecordsReadBackPaddedAndARecordThatDoesNotFitIsNotWritten) {
  std::vector<uint8_t> b(NVRAM_RECORD_BLOCK_SIZE);
  begin_nvram_block(b.data(), NVRAM_RECORD_BLOCK_SIZE);
  EXPECT_EQ(le32_at(b.data()), NVRAM_BLOCK_SIGNATURE);
  const uint8_t serial[] = {'K', 'S', '7', 'P', '1'}, config[] = {1, 2, 3, 4};
  uint32_t at = append_nvram_record(b.data(), NVRAM_RECORD_BLOCK_SIZE, NVRAM_BLOCK_HEADER, SERL, serial, 5);
  EXPECT_EQ(at, NVRAM_BLOCK_HEADER + 8 + 8) << "five bytes padded to eight";
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + NVRAM_BLOCK_HEADER + 13, b.begin() + at), std::vector<uint8_t>(3, 0));
  at = append_nvram_record(b.data(), NVRAM_RECORD_BLOCK_SIZE, at, NVRAM_RECORD_SICF, config, 4);
  std::vector<uint8_t> before(b);
  std::vector<uint8_t> big(NVRAM_RECORD_BLOCK_SIZE - at - 8 - 3);  // leaves no room for the end tag
  EXPECT_EQ(append_nvram_record(b.data(), NVRAM_RECORD_BLOCK_SIZE, at, OTHER, big.data(), uint32_t(big.size())), 0u);
  EXPECT_EQ(b, before) << "nothing written";
  end_nvram_block(b.data(), at);
  EXPECT_EQ(tags(b), (std::vector<uint32_t>{SERL, NVRAM_RECORD_SICF}));
  NVRAM_RECORD sicf;
  ASSERT_TRUE(find_sicf_record(b.data(), sicf));
  EXPECT_EQ(sicf.at, NVRAM_BLOCK_HEADER + 16);
}

TEST(BsaBlock, AWrittenBlockIsFoundWithItsSerialAndZerosBehind) {
  std::vector<uint8_t> region(32, 0xFF);
  const uint8_t serial[] = {'S', 'N', '0', '1'};
  write_bsa(region.data() + 4, 8, serial, 4);
  uint32_t length = 0, data = 0;
  ASSERT_TRUE(find_bsa(region.data(), uint32_t(region.size()), length, data));
  EXPECT_EQ(std::make_pair(length, data), std::make_pair(8u, 12u));
  EXPECT_EQ(std::vector<uint8_t>(region.begin() + 12, region.begin() + 20),
            (std::vector<uint8_t>{'S', 'N', '0', '1', 0, 0, 0, 0}));
}

}  // namespace

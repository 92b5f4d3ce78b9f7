// The library's region table is the image builder's: the ROM images are laid out by one, updated
// by the other.
#include <gtest/gtest.h>

#include <cstring>

#include "flash_layout.h"
#include "rom_layout.h"

TEST(Layout, RegionTableIsTheImageBuilders) {
  ASSERT_EQ(board_identity::FLASH_REGION_COUNT, romtool::REGION_TABLE.size());
  for (size_t i = 0; i < romtool::REGION_TABLE.size(); ++i) {
    const auto& ours = board_identity::FLASH_REGIONS[i];
    const auto& built = romtool::REGION_TABLE[i];
    EXPECT_EQ(ours.offset, built.offset) << built.name;
    EXPECT_EQ(ours.size, built.size) << built.name;
    EXPECT_STREQ(ours.name, built.name);
  }
  EXPECT_EQ(board_identity::NVRAM_RECORD_BLOCK, romtool::NVRAM_RECORD_BLOCK);
  EXPECT_EQ(board_identity::NVRAM_RECORD_BLOCK_SIZE, romtool::NVRAM_RECORD_BLOCK_SIZE);
}

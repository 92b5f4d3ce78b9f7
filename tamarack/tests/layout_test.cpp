// The library's region table is the image builder's: the ROM images are laid out by one table and
// updated by the same one.
#include <gtest/gtest.h>

#include "flash_layout.h"
#include "rom_layout.h"

TEST(Layout, RegionTableIsTheImageBuilders) {
  EXPECT_EQ(romtool::REGION_TABLE.data(), board_identity::FLASH_REGIONS);
  EXPECT_EQ(board_identity::FLASH_REGION_COUNT, romtool::REGION_TABLE.size());
  EXPECT_EQ(romtool::FindRegion("FV_US_MAIN"), board_identity::findRegion("FV_US_MAIN"));
  EXPECT_EQ(board_identity::findRegion("FV_NONE"), nullptr);
}

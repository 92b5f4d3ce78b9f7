#include "rom_image.h"

#include <gtest/gtest.h>

using namespace romtool;

TEST(RomImage, Builds) {
  std::vector<uint8_t> rom;
  std::string error;
  ASSERT_TRUE(buildRom({}, rom, error)) << error;
}

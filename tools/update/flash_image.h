#pragma once
// What the updater reads in a 16 MB flash image on its own: the identity block with the
// installed version, the board's own data (the BSA_ block, the NVRAM record block) and the
// region-by-region comparison of two images. Plain functions over bytes, the same in every build.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flash_layout.h"
#include "formats/board_data.h"
#include "formats/capsule_header.h"

namespace update_tool {

constexpr uint32_t IMAGE_SIZE = formats::CAPSULE_ROM_SIZE, CAPSULE_SIZE = formats::CAPSULE_SIZE;
using Bytes = std::span<const uint8_t>;

// The firmware an image carries, from its identity block.
struct Firmware {
  std::string model;        // firmware form
  std::string modelString;  // display form
  std::string customer;
  std::string project;
  std::string version;  // "MM.NN"
  std::string date;
  uint8_t level = 0;
};
// Found the way the update library finds it: the marker GUID searched from the top, then the
// block's signature after it.
std::optional<Firmware> ReadFirmware(Bytes image);
// <0, 0 or >0 as version `a` is older than, the same as or newer than `b` ("01.04" < "01.05").
int CompareVersions(const std::string& a, const std::string& b);

// The ROM image inside a capsule file (the header's image offset), or nothing when it does not fit;
// the rest of the header is the library's and the firmware's to check.
std::optional<size_t> RomOffsetOfCapsule(Bytes capsule);
// The firmware the capsule's image carries; none when the image or its identity block is missing.
std::optional<Firmware> FirmwareOfCapsule(Bytes capsule);

const board_identity::FLASH_REGION_ENTRY* FindRegion(const char* name);
// The region starts with a firmware volume whose signature is in place.
bool VolumeSigned(Bytes image, const char* region);

// The first "BSA_" block of a region: where its data starts and how long it is.
struct BsaBlock {
  uint32_t data;
  uint32_t length;
};
std::optional<BsaBlock> FindBsa(Bytes image, const char* region);

// The NVRAM record block: an 8-byte header, then records (tag, length, data) up to a tag of
// 0xFFFFFFFF, read by the rule the update library and the firmware read it by
// (formats/board_data.h): a record running past the block ends the list. Nothing when the header
// is erased.
struct Record {
  uint32_t tag;
  uint32_t at;    // offset in the block
  uint32_t size;  // header and data, rounded up to 4
};
constexpr uint32_t TAG_SICF = board_identity::NVRAM_RECORD_SICF, TAG_END = board_identity::NVRAM_RECORD_END;
std::optional<std::vector<Record>> ReadRecords(Bytes block);

// One region of a flash compared with an image.
struct RegionDifference {
  const char* region;
  uint32_t first;      // first differing offset (flash offset)
  bool expected;       // every difference is one an update makes on purpose
  const char* reason;  // why it is expected, or what differs
};
// The regions that differ. `readFrom` is the first flash offset the flash copy holds (the
// read-back leaves out the ME region).
std::vector<RegionDifference> CompareRegions(Bytes flash, Bytes image, uint32_t readFrom);

}  // namespace update_tool

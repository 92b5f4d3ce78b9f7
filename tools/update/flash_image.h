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

namespace update_tool {

constexpr uint32_t IMAGE_SIZE = 0x1000000, CAPSULE_SIZE = 0x1001000;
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
std::optional<Firmware> readFirmware(Bytes image);
// <0, 0 or >0 as version `a` is older than, the same as or newer than `b` ("01.04" < "01.05").
int compareVersions(const std::string& a, const std::string& b);

// The ROM image inside a capsule file (the header's image offset), or nothing when it does not fit.
std::optional<size_t> romOffsetOfCapsule(Bytes capsule);
// The firmware the capsule's image carries; none when the image or its identity block is missing.
std::optional<Firmware> firmwareOfCapsule(Bytes capsule);

const board_identity::FLASH_REGION_ENTRY* findRegion(const char* name);
// The region starts with a firmware volume whose signature is in place.
bool volumeSigned(Bytes image, const char* region);

// What the board says about an unfinished update: the mark the library keeps in CMOS while the
// flash is neither the old firmware nor the new one, and a FV_US_MAIN volume whose signature the
// update writes last.
constexpr uint8_t CMOS_UPDATE_MARK = 0x6E, UPDATE_IN_PROGRESS = 0x5A;
struct BoardState {
  std::optional<uint8_t> mark;  // none when CMOS could not be read
  bool usMainSigned = true;
  bool interrupted() const { return (mark && *mark == UPDATE_IN_PROGRESS) || !usMainSigned; }
};
// `flash`: the flash as the library read it back; none when the read failed.
BoardState boardState(std::optional<uint8_t> mark, const std::optional<std::vector<uint8_t>>& flash);

// The first "BSA_" block of a region: where its data starts and how long it is.
struct BsaBlock {
  uint32_t data;
  uint32_t length;
};
std::optional<BsaBlock> findBsa(Bytes image, const char* region);

// The NVRAM record block: an 8-byte header, then records (tag, length, data) up to a tag of
// 0xFFFFFFFF. Nothing when the header is erased or a record runs past the block.
struct Record {
  uint32_t tag;
  uint32_t at;    // offset in the block
  uint32_t size;  // header and data, rounded up to 4
};
constexpr uint32_t TAG_SICF = 0x46434953, TAG_END = 0xFFFFFFFF;
std::optional<std::vector<Record>> readRecords(Bytes block);
// The block the update builds: `current`'s header and records, then `image`'s SICF record.
// Records that do not fit the block are dropped. Nothing when `image` carries no SICF record or
// `current` holds no readable block.
std::optional<std::vector<uint8_t>> mergeRecords(Bytes current, Bytes image);

// One region of a flash compared with an image.
struct RegionDifference {
  const char* region;
  uint32_t first;      // first differing offset (flash offset)
  bool expected;       // every difference is one an update makes on purpose
  const char* reason;  // why it is expected, or what differs
};
// The regions that differ. `readFrom` is the first flash offset the flash copy holds (the
// read-back leaves out the ME region).
std::vector<RegionDifference> compareRegions(Bytes flash, Bytes image, uint32_t readFrom);

}  // namespace update_tool

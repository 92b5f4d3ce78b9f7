#pragma once
// The board's 16 MB flash: the region table that the ROM image builder lays the image out by and
// the update library writes by, and the places the library carries data from. Plain constants so
// that the freestanding builds (the update library, the boot-time stand-ins) can include it.
#include <stdint.h>

#include "board_identity.h"

namespace board_identity {

// What a region holds.
enum class RegionKind : uint8_t {
  MeFirmware,     // the management engine's firmware with its manifest, no firmware volume
  VariableStore,  // a firmware volume holding a variable store
  Volume,         // a firmware volume of FFS files
  Raw,            // board data outside any volume
};

struct FLASH_REGION_ENTRY {
  uint32_t offset;
  uint32_t size;
  const char* name;
  RegionKind kind;
};

constexpr uint32_t FLASH_REGION_COUNT = 15;
constexpr FLASH_REGION_ENTRY FLASH_REGIONS[FLASH_REGION_COUNT] = {
    // offset   size      name                          holds
    {0x000000, 0x500000, "ME", RegionKind::MeFirmware},
    {0x500000, 0x030000, "NVRAM", RegionKind::VariableStore},
    {0x530000, 0x030000, "NVRAM_BACKUP", RegionKind::VariableStore},
    {0x560000, 0x010000, "FV_BACKUP", RegionKind::Volume},
    {0x570000, 0x010000, "FV_EVENT_LOG", RegionKind::Volume},
    {0x580000, 0x010000, "IGD", RegionKind::Raw},
    {0x590000, 0x100000, "FV_DATA", RegionKind::Volume},
    {0x690000, 0x040000, "FV_US_MAIN", RegionKind::Volume},
    {0x6D0000, 0x5F0000, "FV_MAIN", RegionKind::Volume},
    {0xCC0000, 0x010000, "FV_US_MR_ROM", RegionKind::Volume},
    {0xCD0000, 0x0C0000, "FV_BB_AFTER_MEMORY_WRAPPER", RegionKind::Volume},
    {0xD90000, 0x080000, "FV_FSP_S", RegionKind::Volume},
    {0xE10000, 0x0E0000, "FV_FSP_M", RegionKind::Volume},
    {0xEF0000, 0x010000, "FV_FSP_T", RegionKind::Volume},
    {0xF00000, 0x100000, "FV_BB", RegionKind::Volume},
};

constexpr bool sameRegionName(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

// The region whose name equals `name`, or nullptr.
constexpr const FLASH_REGION_ENTRY* findRegion(const char* name) {
  for (const auto& r : FLASH_REGIONS)
    if (sameRegionName(r.name, name)) return &r;
  return nullptr;
}

constexpr bool regionsTileTheFlash() {
  uint32_t next = 0;
  for (const auto& r : FLASH_REGIONS) {
    if (r.offset != next || r.size == 0) return false;
    next = r.offset + r.size;
  }
  return next == FLASH_SIZE;
}
static_assert(regionsTileTheFlash(), "the regions tile the 16 MB flash without gaps");

// The NVRAM record block inside FV_BACKUP, which an update rebuilds from the current flash.
constexpr uint32_t NVRAM_RECORD_BLOCK = 0x564000;
constexpr uint32_t NVRAM_RECORD_BLOCK_SIZE = 0x4000;

}  // namespace board_identity

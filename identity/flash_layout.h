#pragma once
// The update library's view of the board's 16 MB flash: the region table it writes by, and the
// places it carries data from. Plain constants so that a freestanding build can include it; the
// ROM image builder's own table is checked against this one by the library's tests.
#include <stdint.h>

namespace board_identity {

struct FLASH_REGION_ENTRY {
  uint32_t offset;
  uint32_t size;
  const char* name;
};

constexpr uint32_t FLASH_REGION_COUNT = 15;
constexpr FLASH_REGION_ENTRY FLASH_REGIONS[FLASH_REGION_COUNT] = {
    // offset   size      name
    {0x000000, 0x500000, "ME"},
    {0x500000, 0x030000, "NVRAM"},
    {0x530000, 0x030000, "NVRAM_BACKUP"},
    {0x560000, 0x010000, "FV_BACKUP"},
    {0x570000, 0x010000, "FV_EVENT_LOG"},
    {0x580000, 0x010000, "IGD"},
    {0x590000, 0x100000, "FV_DATA"},
    {0x690000, 0x040000, "FV_US_MAIN"},
    {0x6D0000, 0x5F0000, "FV_MAIN"},
    {0xCC0000, 0x010000, "FV_US_MR_ROM"},
    {0xCD0000, 0x0C0000, "FV_BB_AFTER_MEMORY_WRAPPER"},
    {0xD90000, 0x080000, "FV_FSP_S"},
    {0xE10000, 0x0E0000, "FV_FSP_M"},
    {0xEF0000, 0x010000, "FV_FSP_T"},
    {0xF00000, 0x100000, "FV_BB"},
};

// The NVRAM record block inside FV_BACKUP, which an update rebuilds from the current flash.
constexpr uint32_t NVRAM_RECORD_BLOCK = 0x564000;
constexpr uint32_t NVRAM_RECORD_BLOCK_SIZE = 0x4000;

}  // namespace board_identity

#pragma once
// The layout of the board's 16 MB flash: the region table, where the firmware and the update
// library look for things, and the GUIDs that name them. Shared by the image builder, its
// inspector and the tests.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "flash_layout.h"
#include "formats/capsule_header.h"
#include "identity_block.h"

namespace romtool {

constexpr uint32_t ROM_SIZE = 0x1000000;
// The flash decodes at the top of the 4 GB space: flash offset 0 is this address.
constexpr uint32_t FLASH_BASE = 0xFF000000;
constexpr uint32_t FlashAddress(uint32_t offset) { return FLASH_BASE + offset; }

// The region table is the board's, shared with the update library.
using board_identity::RegionKind;
using FLASH_REGION = board_identity::FLASH_REGION_ENTRY;
constexpr std::span<const FLASH_REGION, board_identity::FLASH_REGION_COUNT> REGION_TABLE{board_identity::FLASH_REGIONS};
static_assert(board_identity::FLASH_SIZE == ROM_SIZE);

constexpr const FLASH_REGION* FindRegion(std::string_view name) {
  for (const auto& r : REGION_TABLE)
    if (name == r.name) return &r;
  return nullptr;
}

// Where the update library and the boot block look.
using board_identity::NVRAM_RECORD_BLOCK;  // inside FV_BACKUP
using board_identity::NVRAM_RECORD_BLOCK_SIZE;
constexpr uint32_t ME_MANIFEST_SEARCH = 0x20000;  // the manifest must lie in the first 128 KB
constexpr uint32_t ME_MANIFEST_OFFSET = 0x2000;
constexpr uint32_t MICROCODE_BASE = 0x590400;  // inside FV_DATA, up to the region's end

// The backup copy of the boot block (FV_FSP_T and FV_BB) sits this far below the primary, inside
// FV_MAIN; the boot block recognises the copy by bits 23:16 of its own address.
constexpr uint32_t BACKUP_OFFSET = 0x4A0000;
constexpr uint32_t BOOT_BLOCK_START = 0xEF0000;  // FV_FSP_T, then FV_BB to the top
constexpr uint32_t BACKUP_START = BOOT_BLOCK_START - BACKUP_OFFSET;

// The top 64 bytes of the flash (and of the backup copy), as addresses below 4 GB.
constexpr uint32_t TOP_AREA = 0xFFFFFFC0;
constexpr uint32_t DUAL_MARKER_LOW = 0xFFFFFFC8 - BACKUP_OFFSET;   // "$DUA", backup copy only
constexpr uint32_t DUAL_MARKER_HIGH = 0xFFFFFFCC - BACKUP_OFFSET;  // "LBB$"
constexpr uint32_t DUAL_MARKER_SCAN = 0xFFFFFFC0 - BACKUP_OFFSET;  // the scan for the copy's entry starts here
constexpr uint32_t PEI_CORE_POINTER = 0xFFFFFFE0;
constexpr uint32_t RESET_VECTOR = 0xFFFFFFF0;
constexpr uint32_t BFV_POINTER = 0xFFFFFFFC;
constexpr uint32_t DUAL_MARKER_LOW_WORD = 0x41554424;   // "$DUA"
constexpr uint32_t DUAL_MARKER_HIGH_WORD = 0x2442424C;  // "LBB$"
// In real mode the reset vector reaches only the 64 KB segment below 4 GB, and the copy test
// reads bits 23:16 of the module's address, so the boot block module lives in the top 64 KB.
constexpr uint32_t BOOT_MODULE_WINDOW = 0xFFFF0000;

// Capsule around the ROM image: its header is the one of formats/capsule_header.h.
using formats::CAPSULE_FLAGS;
using formats::CAPSULE_HEADER_SIZE;
constexpr uint32_t CAPSULE_IMAGE_SIZE = formats::CAPSULE_SIZE;
static_assert(formats::CAPSULE_ROM_SIZE == ROM_SIZE);

struct Guid {
  std::array<uint8_t, 16> bytes;
  bool operator==(const Guid&) const = default;
};

// A GUID in its standard memory layout: the first three fields little-endian.
constexpr Guid MakeGuid(uint32_t a, uint16_t b, uint16_t c, std::array<uint8_t, 8> d) {
  return Guid{{uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24), uint8_t(b), uint8_t(b >> 8), uint8_t(c),
               uint8_t(c >> 8), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]}};
}

// A GUID given as its 16 bytes in memory order.
constexpr Guid GuidOfBytes(const uint8_t (&bytes)[16]) {
  Guid g{};
  for (size_t i = 0; i < g.bytes.size(); ++i) g.bytes[i] = bytes[i];
  return g;
}

constexpr Guid CAPSULE_GUID = GuidOfBytes(formats::CAPSULE_GUID);
constexpr Guid IDENTITY_MARKER_GUID =
    MakeGuid(0x4CC14F19, 0xC626, 0x4AB6, {0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD});
static_assert(std::equal(std::begin(board_identity::IDENTITY_MARKER), std::end(board_identity::IDENTITY_MARKER),
                         IDENTITY_MARKER_GUID.bytes.begin()),
              "the marker GUID as the update library compares it");
constexpr Guid FSP_HEADER_FILE_GUID =
    MakeGuid(0x912740BE, 0x2284, 0x4734, {0xB9, 0x71, 0x84, 0xB0, 0x27, 0x35, 0x3F, 0x0C});
// Firmware volume formats and well-known files.
constexpr Guid FFS2_FILE_SYSTEM_GUID =
    MakeGuid(0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3});
constexpr Guid NV_DATA_FILE_SYSTEM_GUID =
    MakeGuid(0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50});
constexpr Guid VARIABLE_STORE_GUID =
    MakeGuid(0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D});
constexpr Guid VOLUME_TOP_FILE_GUID =
    MakeGuid(0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09});
constexpr Guid PAD_FILE_GUID = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// This board's own files and volumes. The name's last byte tells the file apart.
constexpr Guid BoardFileGuid(uint8_t which) {
  return MakeGuid(0x6B3E1F52, 0x4A7D, 0x4C0E, {0x9F, 0x21, 0x5D, 0x8A, 0x47, 0xC3, 0x10, which});
}
enum BoardFile : uint8_t {
  FILE_BUILD_INFO = 1,
  FILE_BSA = 2,
  FILE_NVRAM_RECORDS = 3,
  FILE_EVENT_LOG = 4,
  FILE_MICROCODE = 5,
  FILE_BACKUP_BOOT_BLOCK = 6,
  FILE_FSP_T_CODE = 7,
  FILE_PEI_CORE = 8,
  FILE_VOLUME_PAYLOAD = 9,
};
constexpr Guid VolumeNameGuid(uint8_t regionIndex) {
  return MakeGuid(0x2D9C7E40, 0x1B35, 0x4F88, {0xA6, 0x0D, 0x73, 0xE2, 0x5B, 0x91, 0xC4, regionIndex});
}

}  // namespace romtool

#pragma once
// Reading a ROM image back: the searches the firmware and the update library run, and a text
// report of what the image holds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rom_image.h"

namespace romtool {

std::optional<uint32_t> FindBytes(std::span<const uint8_t> data, std::string_view needle, uint32_t from = 0);

// The marker GUID searched downward from the top in 8-byte steps (a hit at 0 counts as none),
// then "$BOOTEFI$" upward from there: the offset of the identity block.
std::optional<uint32_t> FindIdentityBlock(std::span<const uint8_t> flash);

struct NvramRecord {
  uint32_t offset;  // in the block
  uint32_t tag;
  uint32_t length;
};
// The records of the block at NVRAM_RECORD_BLOCK, up to the end tag or the block's end.
std::vector<NvramRecord> NvramRecords(std::span<const uint8_t> rom);

struct BsaBlock {
  uint32_t offset;  // of "BSA_" in the image
  uint32_t length;
};
std::optional<BsaBlock> FindBsa(std::span<const uint8_t> rom);

std::optional<MeVersion> ReadMeVersion(std::span<const uint8_t> rom);

// Where the primary boot block hands over when the flash carries the dual-boot-block marker: from
// 0xFFB5FFC0 down to the word "$DUA", from there up to "LBB$", 16 bytes on. None without the
// marker or without such a pair below the scan's start.
std::optional<uint32_t> BackupEntry(std::span<const uint8_t> rom);

uint32_t Read32(std::span<const uint8_t> b, uint32_t at);
// The word at an address of the flash as the processor sees it below 4 GB.
inline uint32_t ReadAddress(std::span<const uint8_t> rom, uint32_t address) {
  return Read32(rom, address - FLASH_BASE);
}

// The ROM image inside a file: the file itself, or the image a capsule carries.
[[nodiscard]] bool RomOf(std::span<const uint8_t> file, std::span<const uint8_t>& rom, std::string& error);

// Regions, volumes, files, identity, board data and boot block, as text.
std::string Inspect(std::span<const uint8_t> file);

std::string GuidText(const Guid& g);

}  // namespace romtool

#pragma once
// Firmware volumes and FFS files as the Platform Initialization format lays them out, written
// into a region of the image and read back for inspection.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/firmware_volume.h"
#include "rom_layout.h"

namespace romtool {

// The volume header and its extension header, as every reader of the flash has them.
using formats::FV_EXT_HEADER;
using formats::FV_HEADER;
using formats::FV_SIGNATURE;

#pragma pack(push, 1)
// FFS file header (EFI_FFS_FILE_HEADER).
struct FFS_FILE_HEADER {
  Guid name;
  uint8_t headerChecksum;
  uint8_t dataChecksum;
  uint8_t type;
  uint8_t attributes;
  uint8_t size[3];  // header included
  uint8_t state;
};
static_assert(sizeof(FFS_FILE_HEADER) == 24);
#pragma pack(pop)

constexpr uint8_t FV_REVISION = 2;
constexpr uint32_t FV_BLOCK_SIZE = 0x1000;
// Read/write/lock capabilities and status, memory mapped, erase polarity 1, 16-byte alignment.
constexpr uint32_t FV_ATTRIBUTES = 0x0004FEFF;

constexpr uint8_t FV_FILETYPE_RAW = 0x01;
constexpr uint8_t FV_FILETYPE_FREEFORM = 0x02;
constexpr uint8_t FV_FILETYPE_PAD = 0xF0;
constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
constexpr uint8_t FFS_FIXED_CHECKSUM = 0xAA;
// Construction, header valid and data valid, stored inverted because the erase polarity is 1.
constexpr uint8_t FFS_STATE_VALID = uint8_t(~0x07);
constexpr uint32_t FFS_ALIGNMENT = 8;

constexpr uint8_t SECTION_RAW = 0x19;
constexpr uint32_t SECTION_HEADER_SIZE = 4;

uint16_t Checksum16(std::span<const uint8_t> bytes);
uint8_t Checksum8(std::span<const uint8_t> bytes);
// Every byte reads 0xFF, as erased flash does.
bool AllErased(std::span<const uint8_t> bytes);

// A section: 3-byte size with the header, type, body.
std::vector<uint8_t> MakeSection(uint8_t type, std::span<const uint8_t> body);

// Writes one firmware volume over a region (which the caller filled with 0xFF) and appends files
// after its header; pad files fill the room before a file placed at a given offset.
class VolumeWriter {
 public:
  VolumeWriter(std::span<uint8_t> region, const Guid& fileSystem, std::optional<Guid> extName = std::nullopt);

  // Next free offset, where the next file header goes.
  uint32_t Position() const { return position_; }
  uint32_t Size() const { return uint32_t(region_.size()); }

  // Files whose data the updater rewrites in place (carried or merged blocks) carry the fixed
  // data checksum, so that the volume stays valid after the update changed them.
  enum class Checksum { Data, Fixed };

  // A file at the next free place. Returns the offset of its data in the volume.
  [[nodiscard]] std::optional<uint32_t> AddFile(const Guid& name, uint8_t type, std::span<const uint8_t> data,
                                                std::string& error, Checksum checksum = Checksum::Data);
  // A file whose data starts at `dataOffset`; a pad file takes the room in front.
  [[nodiscard]] bool AddFileWithDataAt(uint32_t dataOffset, const Guid& name, uint8_t type,
                                       std::span<const uint8_t> data, std::string& error,
                                       Checksum checksum = Checksum::Data);
  // The lowest data offset at or after the next free place that is a multiple of `alignment`
  // and leaves either no gap or room for a pad file.
  uint32_t NextDataOffset(uint32_t alignment) const;
  // The volume top file: ends at the volume's end.
  [[nodiscard]] bool AddTopFile(const Guid& name, uint8_t type, std::span<const uint8_t> data, std::string& error);

  // Raw bytes of a file already added, to fill in after placement; reseal() fixes the checksum.
  std::span<uint8_t> Bytes() { return region_; }
  void ResealFile(uint32_t headerOffset);

 private:
  [[nodiscard]] bool Pad(uint32_t headerOffset, std::string& error);
  void WriteFile(uint32_t offset, const Guid& name, uint8_t type, std::span<const uint8_t> data, Checksum checksum);

  std::span<uint8_t> region_;
  uint32_t position_;
};

// What a reader finds in a region: the volume header and its files.
struct FileInfo {
  uint32_t offset;  // of the header, from the volume's start
  Guid name;
  uint8_t type;
  uint32_t size;  // header included
  bool headerChecksumOk;
  bool dataChecksumOk;
  bool stateOk;
};

struct VolumeInfo {
  bool signature = false;  // "_FVH" at 40
  bool headerChecksumOk = false;
  Guid fileSystem{};
  uint64_t length = 0;
  uint16_t headerLength = 0;
  uint16_t extHeaderOffset = 0;
  uint32_t bodyOffset = 0;  // first file, after the header and any extension header
  std::vector<FileInfo> files;
  bool freeSpaceErased = true;  // everything after the last file is 0xFF
  std::string problem;          // empty when the files walk cleanly to the free space
};

VolumeInfo ReadVolume(std::span<const uint8_t> region);

uint32_t FileSize(const FFS_FILE_HEADER& h);

}  // namespace romtool

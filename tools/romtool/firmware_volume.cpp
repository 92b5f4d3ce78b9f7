#include "firmware_volume.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace romtool {

uint16_t Checksum16(std::span<const uint8_t> bytes) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum = uint16_t(sum + (bytes[i] | bytes[i + 1] << 8));
  return uint16_t(-sum);
}

uint8_t Checksum8(std::span<const uint8_t> bytes) {
  // Eight bytes a load, since modules run to hundreds of KB: the even and the odd bytes of each
  // word summed in 16-bit lanes, which 128 words cannot overflow, then the lanes summed.
  constexpr uint64_t EVEN_BYTES = 0x00FF00FF00FF00FFull;
  uint32_t sum = 0;
  size_t at = 0;
  while (bytes.size() - at >= 8) {
    uint64_t lanes = 0;
    for (size_t words = 0; words < 128 && bytes.size() - at >= 8; ++words, at += 8) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      lanes += (word & EVEN_BYTES) + ((word >> 8) & EVEN_BYTES);
    }
    for (int lane = 0; lane < 4; ++lane) sum += uint32_t(lanes >> (16 * lane)) & 0xFFFF;
  }
  for (; at < bytes.size(); ++at) sum += bytes[at];
  return uint8_t(-sum);
}

bool AllErased(std::span<const uint8_t> bytes) {
  // A page at a time against an erased one: the free space of a volume runs to megabytes.
  static const auto erased = [] {
    std::array<uint8_t, 4096> page;
    page.fill(0xFF);
    return page;
  }();
  for (size_t at = 0; at < bytes.size(); at += erased.size())
    if (std::memcmp(bytes.data() + at, erased.data(), std::min(erased.size(), bytes.size() - at)) != 0) return false;
  return true;
}

uint32_t FileSize(const FFS_FILE_HEADER& h) { return h.size[0] | h.size[1] << 8 | h.size[2] << 16; }

static uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

std::vector<uint8_t> MakeSection(uint8_t type, std::span<const uint8_t> body) {
  uint32_t size = SECTION_HEADER_SIZE + uint32_t(body.size());
  // Sized once: growing a four-byte vector by the body trips a false bounds warning of gcc -O2 -m32.
  std::vector<uint8_t> s(size);
  s[0] = uint8_t(size), s[1] = uint8_t(size >> 8), s[2] = uint8_t(size >> 16), s[3] = type;
  std::copy(body.begin(), body.end(), s.begin() + SECTION_HEADER_SIZE);
  return s;
}

VolumeWriter::VolumeWriter(std::span<uint8_t> region, const Guid& fileSystem, std::optional<Guid> extName)
    : region_(region) {
  FV_HEADER h{};
  std::memcpy(h.fileSystemGuid, fileSystem.bytes.data(), sizeof h.fileSystemGuid);
  h.fvLength = region.size();
  h.signature = FV_SIGNATURE;
  h.attributes = FV_ATTRIBUTES;
  h.headerLength = sizeof(FV_HEADER);
  h.revision = FV_REVISION;
  h.numBlocks = uint32_t(region.size() / FV_BLOCK_SIZE);
  h.blockLength = FV_BLOCK_SIZE;
  position_ = sizeof(FV_HEADER);
  if (extName) {
    // The extension header follows the header directly; files start after it, 8-aligned.
    h.extHeaderOffset = sizeof(FV_HEADER);
    FV_EXT_HEADER ext{};
    std::memcpy(ext.fvName, extName->bytes.data(), sizeof ext.fvName);
    ext.extHeaderSize = sizeof(FV_EXT_HEADER);
    std::memcpy(region.data() + sizeof(FV_HEADER), &ext, sizeof(ext));
    position_ = AlignUp(sizeof(FV_HEADER) + sizeof(FV_EXT_HEADER), FFS_ALIGNMENT);
  }
  std::memcpy(region.data(), &h, sizeof(h));
  h.checksum = Checksum16(region.first(sizeof(FV_HEADER)));
  std::memcpy(region.data(), &h, sizeof(h));
}

void VolumeWriter::WriteFile(uint32_t offset, const Guid& name, uint8_t type, std::span<const uint8_t> data,
                             Checksum checksum) {
  uint32_t size = uint32_t(sizeof(FFS_FILE_HEADER) + data.size());
  FFS_FILE_HEADER h{};
  h.name = name;
  h.type = type;
  h.attributes = checksum == Checksum::Data ? FFS_ATTRIB_CHECKSUM : 0;
  h.size[0] = uint8_t(size);
  h.size[1] = uint8_t(size >> 8);
  h.size[2] = uint8_t(size >> 16);
  std::memcpy(region_.data() + offset, &h, sizeof(h));
  std::copy(data.begin(), data.end(), region_.begin() + offset + sizeof(h));
  ResealFile(offset);
}

void VolumeWriter::ResealFile(uint32_t offset) {
  auto* h = reinterpret_cast<FFS_FILE_HEADER*>(region_.data() + offset);
  uint32_t size = FileSize(*h);
  // The header checksum covers the header with both checksums and the state taken as 0.
  h->headerChecksum = 0;
  h->dataChecksum = 0;
  h->state = 0;
  h->headerChecksum = Checksum8(region_.subspan(offset, sizeof(FFS_FILE_HEADER)));
  h->dataChecksum = (h->attributes & FFS_ATTRIB_CHECKSUM)
                        ? Checksum8(region_.subspan(offset + sizeof(FFS_FILE_HEADER), size - sizeof(FFS_FILE_HEADER)))
                        : FFS_FIXED_CHECKSUM;
  h->state = FFS_STATE_VALID;
}

bool VolumeWriter::Pad(uint32_t headerOffset, std::string& error) {
  if (headerOffset < position_ || headerOffset % FFS_ALIGNMENT) {
    error = "no room for a file at volume offset " + std::to_string(headerOffset);
    return false;
  }
  uint32_t gap = headerOffset - position_;
  if (gap == 0) return true;
  if (gap < sizeof(FFS_FILE_HEADER)) {
    error = "a gap of " + std::to_string(gap) + " bytes is too small for a pad file";
    return false;
  }
  // A pad file's body keeps the erased value, so that it reads as free room.
  std::vector<uint8_t> body(gap - sizeof(FFS_FILE_HEADER), 0xFF);
  WriteFile(position_, PAD_FILE_GUID, FV_FILETYPE_PAD, body, Checksum::Data);
  position_ = headerOffset;
  return true;
}

std::optional<uint32_t> VolumeWriter::AddFile(const Guid& name, uint8_t type, std::span<const uint8_t> data,
                                              std::string& error, Checksum checksum) {
  uint64_t end = uint64_t(position_) + sizeof(FFS_FILE_HEADER) + data.size();
  if (end > region_.size()) {
    error = "a file of " + std::to_string(data.size()) + " bytes does not fit the volume";
    return std::nullopt;
  }
  uint32_t header = position_;
  WriteFile(header, name, type, data, checksum);
  position_ = AlignUp(uint32_t(end), FFS_ALIGNMENT);
  return header + uint32_t(sizeof(FFS_FILE_HEADER));
}

bool VolumeWriter::AddFileWithDataAt(uint32_t dataOffset, const Guid& name, uint8_t type, std::span<const uint8_t> data,
                                     std::string& error, Checksum checksum) {
  if (dataOffset < sizeof(FFS_FILE_HEADER)) return error = "no room for a file header", false;
  if (!Pad(dataOffset - sizeof(FFS_FILE_HEADER), error)) return false;
  return AddFile(name, type, data, error, checksum).has_value();
}

uint32_t VolumeWriter::NextDataOffset(uint32_t alignment) const {
  uint32_t data = AlignUp(position_ + sizeof(FFS_FILE_HEADER), alignment);
  while (data - sizeof(FFS_FILE_HEADER) != position_ &&
         data - sizeof(FFS_FILE_HEADER) < position_ + sizeof(FFS_FILE_HEADER))
    data += alignment;
  return data;
}

bool VolumeWriter::AddTopFile(const Guid& name, uint8_t type, std::span<const uint8_t> data, std::string& error) {
  uint64_t size = sizeof(FFS_FILE_HEADER) + data.size();
  if (size % FFS_ALIGNMENT || size > region_.size() - position_) {
    error = "the volume top file does not fit below the top of the volume";
    return false;
  }
  return AddFileWithDataAt(uint32_t(region_.size() - data.size()), name, type, data, error);
}

VolumeInfo ReadVolume(std::span<const uint8_t> region) {
  VolumeInfo v;
  if (region.size() < sizeof(FV_HEADER)) return v;
  v.signature = formats::HasVolumeSignature(region.data(), uint32_t(region.size()));
  if (!v.signature) return v;
  std::memcpy(v.fileSystem.bytes.data(), region.data() + offsetof(FV_HEADER, fileSystemGuid),
              v.fileSystem.bytes.size());
  formats::VolumeHeaderView h;
  formats::VolumeProblem problem = formats::ReadVolumeHeader(region.data(), uint32_t(region.size()), h);
  v.length = h.length;
  v.headerLength = h.headerLength;
  v.extHeaderOffset = h.extHeaderOffset;
  if (problem == formats::VolumeProblem::NONE && h.length > region.size()) {
    v.problem = "a volume length past the region";
    return v;
  }
  if (problem != formats::VolumeProblem::NONE) {
    v.problem = formats::VolumeProblemText(problem);
    return v;
  }
  v.headerChecksumOk = Checksum16(region.first(h.headerLength)) == 0;
  uint32_t body = v.bodyOffset = AlignUp(h.bodyOffset, FFS_ALIGNMENT);
  if (v.fileSystem != FFS2_FILE_SYSTEM_GUID) return v;  // a variable store, not FFS files

  auto volume = region.first(size_t(h.length));
  uint32_t pos = body;
  while (pos + sizeof(FFS_FILE_HEADER) <= volume.size()) {
    auto header = volume.subspan(pos, sizeof(FFS_FILE_HEADER));
    if (AllErased(header)) break;
    FFS_FILE_HEADER f;
    std::memcpy(&f, header.data(), sizeof(f));
    uint32_t size = FileSize(f);
    if (size < sizeof(FFS_FILE_HEADER) || pos + size > volume.size()) {
      v.problem = "file at " + std::to_string(pos) + " runs past the volume";
      return v;
    }
    FFS_FILE_HEADER zeroed = f;
    zeroed.headerChecksum = zeroed.dataChecksum = zeroed.state = 0;
    uint8_t hsum = Checksum8({reinterpret_cast<const uint8_t*>(&zeroed), sizeof(zeroed)});
    auto data = volume.subspan(pos + sizeof(FFS_FILE_HEADER), size - sizeof(FFS_FILE_HEADER));
    uint8_t expected = (f.attributes & FFS_ATTRIB_CHECKSUM) ? Checksum8(data) : FFS_FIXED_CHECKSUM;
    v.files.push_back(
        {pos, f.name, f.type, size, hsum == f.headerChecksum, expected == f.dataChecksum, f.state == FFS_STATE_VALID});
    pos = AlignUp(pos + size, FFS_ALIGNMENT);
  }
  if (pos < volume.size()) v.freeSpaceErased = AllErased(volume.subspan(pos));
  return v;
}

}  // namespace romtool

#pragma once
// A firmware volume's header (the Platform Initialization layout): romtool writes volumes with it,
// and the board's tools, the update library and the updater read it, all through this header.
// Every read is bounded by the bytes the caller has; a header that does not hold is refused with
// what was wrong. Freestanding: compiled into the update library's DLLs as well.
#include <stddef.h>
#include <stdint.h>

namespace formats {

#pragma pack(push, 1)
// The header with its block map of one entry and the terminating zero entry.
struct FV_HEADER {
  uint8_t zeroVector[16];
  uint8_t fileSystemGuid[16];
  uint64_t fvLength;
  uint32_t signature;  // FV_SIGNATURE
  uint32_t attributes;
  uint16_t headerLength;
  uint16_t checksum;  // the header's 16-bit words sum to 0
  uint16_t extHeaderOffset;
  uint8_t reserved;
  uint8_t revision;
  uint32_t numBlocks;
  uint32_t blockLength;
  uint32_t blockMapEnd[2];
};
static_assert(sizeof(FV_HEADER) == 0x48);
static_assert(offsetof(FV_HEADER, fvLength) == 32 && offsetof(FV_HEADER, signature) == 40 &&
              offsetof(FV_HEADER, headerLength) == 48 && offsetof(FV_HEADER, extHeaderOffset) == 52);

// The extension header without entries.
struct FV_EXT_HEADER {
  uint8_t fvName[16];
  uint32_t extHeaderSize;
};
static_assert(sizeof(FV_EXT_HEADER) == 20);
#pragma pack(pop)

constexpr uint32_t FV_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr uint32_t FV_SIGNATURE_AT = offsetof(FV_HEADER, signature);
constexpr uint32_t FV_HEADER_LENGTH_AT = offsetof(FV_HEADER, headerLength);
constexpr uint32_t FV_EXT_HEADER_OFFSET_AT = offsetof(FV_HEADER, extHeaderOffset);
// The shortest header that still names its lengths; the block map follows.
constexpr uint32_t FV_HEADER_MIN = offsetof(FV_HEADER, numBlocks);

// The magic check: "_FVH" in place, within the `available` bytes.
bool HasVolumeSignature(const uint8_t* volume, uint32_t available);
// The signature written, or erased (all ones) so that the volume reads as none until it is put back.
void WriteVolumeSignature(uint8_t* volume, bool present);

enum class VolumeProblem : uint8_t {
  NONE,
  TOO_SHORT,      // fewer bytes than a header's lengths
  NO_SIGNATURE,   // no "_FVH" at 40
  HEADER_LENGTH,  // the header's length is shorter than its fields or past the bytes there are
  EXTENSION,      // the extension header lies past the bytes there are
};

struct VolumeHeaderView {
  uint64_t length = 0;  // of the whole volume, as the header says
  uint16_t headerLength = 0;
  uint16_t extHeaderOffset = 0;  // 0: none
  uint32_t extHeaderSize = 0;
  uint32_t bodyOffset = 0;  // where the first file may start: after the header and any extension
};

// Reads the header's lengths, checked against the `available` bytes; the volume's own length is
// the caller's to hold against the region it lies in.
VolumeProblem ReadVolumeHeader(const uint8_t* volume, uint32_t available, VolumeHeaderView& out);
const char* VolumeProblemText(VolumeProblem problem);

}  // namespace formats

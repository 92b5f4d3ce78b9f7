#pragma once
// The header of a firmware capsule: the GUID and sizes in front of the 16 MB ROM image. The update
// library checks it before it hands the capsule to the firmware, the board's secure-update service
// checks it again, romtool writes it and shows it, and the updater and the dashboard find the ROM
// image through it. The fields from 0 to 27 are the standard UEFI capsule header; the offset of
// the ROM image follows at 28. Freestanding: compiled into the update library's DLLs as well.
#include <stddef.h>
#include <stdint.h>

namespace formats {

#pragma pack(push, 1)
struct CAPSULE_HEADER {
  uint8_t capsuleGuid[16];    // CAPSULE_GUID
  uint32_t headerSize;        // CAPSULE_HEADER_SIZE
  uint32_t flags;             // not read
  uint32_t capsuleImageSize;  // the whole capsule: CAPSULE_SIZE
  uint16_t romImageOffset;    // where the ROM image starts, from the capsule's start
};
#pragma pack(pop)
static_assert(sizeof(CAPSULE_HEADER) == 30);
static_assert(offsetof(CAPSULE_HEADER, headerSize) == 16 && offsetof(CAPSULE_HEADER, capsuleImageSize) == 24 &&
              offsetof(CAPSULE_HEADER, romImageOffset) == 28);

// {4A3CA68B-7723-48FB-803D-578CC1FEC44D} in memory order.
constexpr uint8_t CAPSULE_GUID[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                      0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
constexpr uint32_t CAPSULE_HEADER_SIZE = 0x1000;
constexpr uint32_t CAPSULE_ROM_SIZE = 0x1000000;
constexpr uint32_t CAPSULE_SIZE = CAPSULE_HEADER_SIZE + CAPSULE_ROM_SIZE;  // 0x1001000
constexpr uint32_t CAPSULE_FLAGS = 0x00050000;                             // persist across reset, initiate reset

enum class CapsuleProblem : uint8_t {
  NONE,
  TOO_SHORT,    // fewer bytes than the header's fields
  GUID,         // another capsule GUID
  HEADER_SIZE,  // a header size other than 0x1000
  IMAGE_SIZE,   // a capsule image size field other than 0x1001000
  LENGTH,       // the bytes there are are not a capsule's 0x1001000
  ROM_OUTSIDE,  // the ROM image at the header's offset runs past the bytes there are
};

struct CapsuleHeaderView {
  CAPSULE_HEADER fields{};  // as the header carries them; zero when TOO_SHORT
  // The 16 MB ROM image at fields.romImageOffset lies inside the bytes there are, whatever else
  // the header says: romtool and the updater look into capsules the board would refuse.
  bool romInside = false;
};

// Reads the header of `available` bytes, and checks it in this order: the GUID, the header size,
// the image size field, the bytes there are, the ROM image's place. An offset inside the header
// is the header's to choose. `available` may be a whole file's length, however long.
CapsuleProblem ReadCapsuleHeader(const uint8_t* capsule, size_t available, CapsuleHeaderView& out);
// What a refused header holds where a capsule's holds what, in words; the view has the values.
const char* CapsuleProblemText(CapsuleProblem problem);

// The header's 30 bytes of fields; the rest of its 4 KB is the caller's.
void WriteCapsuleHeader(uint8_t* capsule, const CAPSULE_HEADER& fields);

}  // namespace formats

// Every parser of formats/ over arbitrary bytes, each held to what it claims: what it says it
// found lies inside the bytes it was given, and where the format has a writer, what was read
// writes back to the same bytes. Input: a byte that picks the format, then that format's input:
//   identity  the flags word, then bytes that end at the top of the flash (the rest of the part
//             erased): the scan runs over the bytes as they are, and the board checks read the
//             block through the flash window (bit 0 of the flags asks for the read-back checks,
//             the rest is the update's flags)
//   volume    a firmware volume's first bytes
//   records   an NVRAM record block of the input's length
//   bsa       a region holding a "BSA_" block
//   capsule   a u32 that picks the capsule's length, then its first bytes (the rest zero)
#include <cstdlib>
#include <cstring>

#include "board/board.h"
#include "formats/board_data.h"
#include "formats/capsule_header.h"
#include "formats/firmware_volume.h"
#include "formats/identity_scan.h"
#include "fuzz_input.h"
#include "halvek_board.h"
#include "identity_block.h"
#include "tamarack/internal.h"

namespace {

enum Format : uint8_t { IDENTITY, VOLUME, RECORDS, BSA, CAPSULE, FORMATS };

void Check(bool claim) {
  if (!claim) std::abort();
}

board::Board& Board() {
  static board::Board* b = [] {
    auto* made = new board::Board();
    halvek::attach(*made);
    return made;
  }();
  return *b;
}

// The flash below its top `bytes.size()` bytes erased, those bytes programmed.
void PutAtTop(board::SpiFlash& flash, const std::vector<uint8_t>& bytes) {
  static uint32_t dirty = board::FLASH_SIZE;
  uint32_t at = board::FLASH_SIZE - uint32_t(bytes.size());
  uint32_t from = std::min(at, dirty) & ~(board::FLASH_SECTOR_SIZE - 1);
  if (from < board::FLASH_SIZE && !flash.erase(from, board::FLASH_SIZE - from)) std::abort();
  if (!bytes.empty() && !flash.program(at, bytes.data(), uint32_t(bytes.size()))) std::abort();
  dirty = at;
}

void Identity(FuzzInput& in) {
  uint32_t flags = in.take<uint32_t>();
  std::vector<uint8_t> flash = in.rest();
  uint64_t size = flash.size();
  formats::IdentityPlace at = formats::FindIdentityBlock(flash.data(), uint32_t(size));
  constexpr uint64_t BLOCK = sizeof(board_identity::IDENTITY_BLOCK);
  switch (at.result) {
    case formats::IdentityScan::FOUND: Check(at.offset > 0 && at.offset + BLOCK <= size); break;
    case formats::IdentityScan::CUT_SHORT: Check(at.offset + 9 <= size && at.offset + BLOCK > size); break;
    case formats::IdentityScan::NO_SIGNATURE: Check(at.offset > 0 && at.offset + 16 <= size); break;
    case formats::IdentityScan::NO_MARKER: Check(at.offset == 0); break;
  }
  if (at.found()) Check(std::memcmp(flash.data() + at.offset, board_identity::IDENTITY_SIGNATURE, 9) == 0);

  board::Board& b = Board();
  PutAtTop(b.flash(), flash);
  tamarack_state.flags = flags & ~1u;
  (void)board_checks(flags & 1);
  Check(b.machine().openMappings() == 0);
}

void Volume(std::vector<uint8_t> volume) {
  uint32_t size = uint32_t(volume.size());
  formats::VolumeHeaderView view;
  formats::VolumeProblem problem = formats::ReadVolumeHeader(volume.data(), size, view);
  bool signed_ = formats::HasVolumeSignature(volume.data(), size);
  if (problem == formats::VolumeProblem::NONE) {
    Check(signed_ && view.headerLength >= formats::FV_HEADER_MIN && view.headerLength <= size);
    if (view.extHeaderOffset)
      Check(view.extHeaderOffset + sizeof(formats::FV_EXT_HEADER) <= size &&
            view.bodyOffset == uint64_t(view.extHeaderOffset) + view.extHeaderSize);
    else
      Check(view.bodyOffset == view.headerLength);
    Check(view.bodyOffset <= size);
  }
  if (size < formats::FV_SIGNATURE_AT + 4) return;
  // The signature erased reads as none and leaves the rest; put back, the volume is what it was.
  std::vector<uint8_t> copy = volume;
  formats::WriteVolumeSignature(copy.data(), false);
  Check(!formats::HasVolumeSignature(copy.data(), size));
  Check(formats::ReadVolumeHeader(copy.data(), size, view) ==
        (size < formats::FV_HEADER_MIN ? formats::VolumeProblem::TOO_SHORT : formats::VolumeProblem::NO_SIGNATURE));
  formats::WriteVolumeSignature(copy.data(), true);
  Check(formats::HasVolumeSignature(copy.data(), size));
  if (signed_) Check(copy == volume && formats::ReadVolumeHeader(copy.data(), size, view) == problem);
}

void Records(const std::vector<uint8_t>& block) {
  uint32_t size = uint32_t(block.size());
  uint32_t at = board_identity::NVRAM_BLOCK_HEADER;
  for (uint32_t record; (record = board_identity::nvram_record_size(block.data(), size, at)) != 0; at += record) {
    // Each record lies wholly inside the block, and the list only moves forward.
    Check(record >= 8 && record % 4 == 0 && uint64_t(at) + record <= size);
    Check(board_identity::le32_at(block.data() + at) != board_identity::NVRAM_RECORD_END);
  }
}

void Bsa(const std::vector<uint8_t>& region) {
  uint32_t size = uint32_t(region.size()), length = 0, data = 0;
  if (!board_identity::find_bsa(region.data(), size, length, data)) return;
  Check(data >= 8 && uint64_t(data) + length <= size);
  Check(std::memcmp(region.data() + data - 8, "BSA_", 4) == 0 &&
        board_identity::le32_at(region.data() + data - 4) == length);
  // The first marker is the block's.
  for (uint32_t at = 0; at + 8 < data; ++at) Check(std::memcmp(region.data() + at, "BSA_", 4) != 0);
}

// The capsule's bytes end where the buffer does, so that a read past them is caught; the buffer
// is made once, at the longest length a case picks.
void Capsule(FuzzInput& in) {
  constexpr uint32_t LONGEST = formats::CAPSULE_SIZE + 0x2000;
  static std::vector<uint8_t> buffer(LONGEST, 0);
  uint32_t pick = in.take<uint32_t>();
  std::vector<uint8_t> header = in.rest();
  // Mostly a capsule's length, where every check is reached; otherwise any up to the longest.
  uint32_t length = pick & 1 ? formats::CAPSULE_SIZE : (pick >> 1) % (LONGEST + 1);
  if (header.size() > length) header.resize(length);
  uint8_t* capsule = buffer.data() + (LONGEST - length);
  if (!header.empty()) std::memcpy(capsule, header.data(), header.size());

  formats::CapsuleHeaderView view;
  formats::CapsuleProblem problem = formats::ReadCapsuleHeader(capsule, length, view);
  const formats::CAPSULE_HEADER& h = view.fields;
  if (problem == formats::CapsuleProblem::TOO_SHORT) {
    Check(length < sizeof(formats::CAPSULE_HEADER) && !view.romInside);
  } else {
    Check(view.romInside == (uint64_t(h.romImageOffset) + formats::CAPSULE_ROM_SIZE <= length));
    // What was read writes back to the bytes it was read from.
    uint8_t written[sizeof(formats::CAPSULE_HEADER)];
    formats::WriteCapsuleHeader(written, h);
    Check(std::memcmp(written, capsule, sizeof written) == 0);
  }
  if (problem == formats::CapsuleProblem::NONE)
    Check(view.romInside && length == formats::CAPSULE_SIZE && h.headerSize == formats::CAPSULE_HEADER_SIZE &&
          h.capsuleImageSize == formats::CAPSULE_SIZE &&
          std::memcmp(h.capsuleGuid, formats::CAPSULE_GUID, sizeof h.capsuleGuid) == 0);
  std::memset(capsule, 0, header.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > board::FLASH_SIZE) return 0;
  FuzzInput in{data, size};
  switch (in.take<uint8_t>() % FORMATS) {
    case IDENTITY: Identity(in); break;
    case VOLUME: Volume(in.rest()); break;
    case RECORDS: Records(in.rest()); break;
    case BSA: Bsa(in.rest()); break;
    case CAPSULE: Capsule(in); break;
  }
  return 0;
}

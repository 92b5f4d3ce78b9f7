// The identity block search over arbitrary flash, and the board checks that read the block
// through the flash window. Input: the flags word, then bytes that end at the top of the flash
// (the rest of the part erased); the search alone also runs over the bytes as they are. The
// flags word's bit 0 asks for the read-back checks, the rest is the update's flags.
#include <cstdlib>

#include "board/board.h"
#include "formats/identity_scan.h"
#include "fuzz_input.h"
#include "halvek_board.h"
#include "identity_block.h"
#include "tamarack/internal.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > board::FLASH_SIZE) return 0;
  FuzzInput in{data, size};
  uint32_t flags = in.take<uint32_t>();
  std::vector<uint8_t> flash = in.rest();

  formats::IdentityPlace at = formats::FindIdentityBlock(flash.data(), uint32_t(flash.size()));
  if (at.found() && uint64_t(at.offset) + sizeof(board_identity::IDENTITY_BLOCK) > flash.size()) std::abort();
  if (at.result == formats::IdentityScan::CUT_SHORT && uint64_t(at.offset) + 157 <= flash.size()) std::abort();

  board::Board& b = Board();
  PutAtTop(b.flash(), flash);
  tamarack_state.flags = flags & ~1u;
  (void)board_checks(flags & 1);
  if (b.machine().openMappings() != 0) std::abort();
  return 0;
}

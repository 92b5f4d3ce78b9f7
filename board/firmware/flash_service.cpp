/*
 * Serves the flash requests that software raises as SMIs: serve counts a request, finds its
 * parameter block and passes reads, erases and writes to transfer. A begin takes the verified
 * capsule's image from the secure-update service and works out where the board's own data may
 * stand in for the capsule's bytes; erases and writes are judged against both until an end drops
 * them. So an update runs in the order verify, begin, erase and write, end, while reads need no
 * session. A copy of the board's own data in the state store outlives a power cut, and a later
 * begin restores the flash from it.
 */
#include "board/firmware/flash_service.h"

#include <cstring>

#include "board/devices/spi_flash.h"
#include "board/firmware/le_bytes.h"
#include "board/firmware/secure_update.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "board/machine/machine.h"
#include "board/machine/state_store.h"
#include "flash_layout.h"
#include "formats/board_data.h"
#include "formats/identity_scan.h"
#include "identity/identity_block.h"

namespace board {

namespace {
// The regions no update writes: the ME firmware, the event log and the graphics data.
constexpr const char* kNeverUpdated[] = {"ME", "FV_EVENT_LOG", "IGD"};

// The board's own data kept while an update runs: "KBD1", the flash offset of the BSA_ block
// (0xFFFFFFFF: none) and its length with marker and length field, that block, then the NVRAM
// record block.
constexpr const char* kKeptName = "update_board_data.bin";
constexpr char kKeptMagic[4] = {'K', 'B', 'D', '1'};
constexpr uint32_t kKeptHeader = 12, kNoBsa = 0xFFFFFFFF;

bool erased(const uint8_t* at, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (at[i] != FLASH_ERASED) return false;
  return true;
}
}  // namespace

FlashService::FlashService(Machine& machine, SpiFlash& flash, VariableStore& variables, SecureUpdate& secure)
    : machine_(machine), flash_(flash), variables_(variables), secure_(secure) {
  machine.knobs().add("flash.power_cut_at", powerCutAt_,
                      "the board loses power at the Nth flash service request, counted from 1 (0: never)");
  machine.knobs().add("flash.session_status_untouched", sessionStatusUntouched_,
                      "begin and end leave the parameter block's status byte as it was");
  for (uint8_t v = SMI_FLASH_BEGIN; v <= SMI_FLASH_END; ++v)
    machine.smi().on(v, [this](const SmiContext& c) { serve(c); });
}

void FlashService::powerOn() {
  requests_ = 0;
  sessionOpen_ = false;
  image_ = nullptr;
  boardData_.clear();
}

// The image is asked for again at each call: a chunk that arrives mid-session makes verifiedImage
// return null, and erases and writes are then refused. Testing image_ itself matters too, since
// after a refused begin two null pointers would compare equal.
bool FlashService::updateInProgress() const { return sessionOpen_ && image_ && secure_.verifiedImage() == image_; }

void FlashService::serve(const SmiContext& context) {
  if (!enabled) return;
  // Counting comes before the comparison, so the first request is number 1. With the knob at 3,
  // two requests are served and the third gets no answer in its status byte.
  if (++requests_ == powerCutAt_) {
    machine_.event("power lost at flash request " + std::to_string(requests_));
    for (const auto& handler : powerCut_) handler();
    return;
  }
  uint8_t* params = requestBuffer(machine_.memory(), context.registers[REG_EBX], sizeof(FlashParams), true);
  switch (context.value) {
    // The session requests read no parameters; they only answer in the status byte.
    case SMI_FLASH_BEGIN:
    case SMI_FLASH_END: {
      uint8_t status = FLASH_STATUS_OK;
      if (context.value == SMI_FLASH_BEGIN)
        status = begin();
      else
        end();
      // A begin or end without a usable parameter block still takes effect; just its answer is
      // lost.
      if (params && !sessionStatusUntouched_) params[offsetof(FlashParams, status)] = status;
      return;
    }
  }
  if (!params) {
    machine_.event("flash request without a parameter block");
    return;
  }
  params[offsetof(FlashParams, status)] = transfer(context.value, params);
}

// The board's own data is taken from the flash as the update finds it, as the update library
// takes it: the BSA_ data when the capsule's block has the same length, and the capsule's SICF
// record merged into the flash's NVRAM records.
uint8_t FlashService::begin() {
  // The session opens even without a verified capsule; image_ is then null, so updateInProgress
  // stays false and erases and writes are refused.
  sessionOpen_ = true;
  image_ = secure_.verifiedImage();
  boardData_.clear();
  if (!image_) {
    machine_.event("flash: begin refused, no verified capsule");
    return FLASH_STATUS_NO_UPDATE;
  }
  // The restore has to come before the scans below, which read the flash and would miss an erased
  // BSA_ block. A copy already kept is not overwritten, so after several cuts it still holds the
  // data from the first begin.
  std::vector<uint8_t> kept;
  if (machine_.state().load(kKeptName, kept))
    restoreBoardData(kept);
  else
    keepBoardData();
  using namespace board_identity;
  const uint8_t* now = flash_.contents();
  const FLASH_REGION_ENTRY* usMain = findRegion("FV_US_MAIN");
  uint32_t ours, oursAt, theirs, theirsAt;
  if (find_bsa(now + usMain->offset, usMain->size, ours, oursAt) &&
      find_bsa(image_ + usMain->offset, usMain->size, theirs, theirsAt) && ours == theirs) {
    // The block may lie at different places in the two images. Found at 0x40 in the flash's region
    // and at 0x60 in the capsule's, the bytes are copied from 0x40 and allowed at 0x60, where the
    // update writes them.
    const uint8_t* from = now + usMain->offset + oursAt;
    boardData_.push_back({usMain->offset + theirsAt, std::vector<uint8_t>(from, from + ours)});
  }
  NVRAM_RECORD sicf;
  if (find_sicf_record(image_ + NVRAM_RECORD_BLOCK, sicf)) {
    BoardData merged{NVRAM_RECORD_BLOCK, std::vector<uint8_t>(image_ + NVRAM_RECORD_BLOCK,
                                                              image_ + NVRAM_RECORD_BLOCK + NVRAM_RECORD_BLOCK_SIZE)};
    std::vector<uint8_t> scratch(NVRAM_RECORD_BLOCK_SIZE);
    merge_nvram_records(merged.bytes.data(), now + NVRAM_RECORD_BLOCK, sicf, scratch.data());
    boardData_.push_back(std::move(merged));
  }
  return FLASH_STATUS_OK;
}

void FlashService::keepBoardData() {
  using namespace board_identity;
  const uint8_t* now = flash_.contents();
  const FLASH_REGION_ENTRY* usMain = findRegion("FV_US_MAIN");
  uint32_t length = 0, data = 0, at = kNoBsa, size = 0;
  // find_bsa gives the place of the data, and the marker and length field fill the 8 bytes before
  // it: data of 0x20 bytes at 0x108 is kept as 0x28 bytes from 0x100.
  if (find_bsa(now + usMain->offset, usMain->size, length, data)) at = usMain->offset + data - 8, size = length + 8;
  std::vector<uint8_t> kept(kKeptMagic, kKeptMagic + 4);
  for (uint32_t v : {at, size})
    for (int i = 0; i < 4; ++i) kept.push_back(uint8_t(v >> (8 * i)));
  if (at != kNoBsa) kept.insert(kept.end(), now + at, now + at + size);
  kept.insert(kept.end(), now + NVRAM_RECORD_BLOCK, now + NVRAM_RECORD_BLOCK + NVRAM_RECORD_BLOCK_SIZE);
  try {
    machine_.state().save(kKeptName, kept.data(), kept.size());
  } catch (const StateError& e) {
    machine_.event(std::string("flash: the board's own data is not kept: ") + e.what());
  }
}

// What a cut erased: a BSA_ block whose bytes read erased is programmed again, and each sector of
// the record block that differs from the kept one is erased and programmed with it.
void FlashService::restoreBoardData(const std::vector<uint8_t>& kept) {
  using namespace board_identity;
  uint32_t at = kept.size() >= kKeptHeader ? le32(kept.data() + 4) : 0,
           size = kept.size() >= kKeptHeader ? le32(kept.data() + 8) : 0;
  // The size is compared with what is left behind the offset, since a sum could wrap. The exact
  // total length then keeps the pointers below inside the file: without a BSA_ block it is 12
  // bytes plus the record block.
  bool sound = kept.size() >= kKeptHeader && std::memcmp(kept.data(), kKeptMagic, 4) == 0 &&
               (at == kNoBsa ? size == 0 : at < FLASH_SIZE && size <= FLASH_SIZE - at) &&
               kept.size() == kKeptHeader + size + NVRAM_RECORD_BLOCK_SIZE;
  if (!sound) throw StateError("board state " + machine_.state().pathOf(kKeptName) + " is not the board's kept data");
  const uint8_t* now = flash_.contents();
  const uint8_t* bsa = kept.data() + kKeptHeader;
  bool restored = false;
  // A block that differs but is not erased stays as it is, because an erase clears whole sectors
  // and could take bytes the kept copy does not hold.
  if (at != kNoBsa && std::memcmp(now + at, bsa, size) != 0 && erased(now + at, size))
    restored = flash_.program(at, bsa, size);
  const uint8_t* records = bsa + size;
  for (uint32_t piece = 0; piece < NVRAM_RECORD_BLOCK_SIZE; piece += FLASH_SECTOR_SIZE) {
    uint32_t offset = NVRAM_RECORD_BLOCK + piece;
    if (std::memcmp(now + offset, records + piece, FLASH_SECTOR_SIZE) == 0) continue;
    if (!erased(now + offset, FLASH_SECTOR_SIZE) && !flash_.erase(offset, FLASH_SECTOR_SIZE)) continue;
    // The program call stands on the left of the "or" so that it runs even when an earlier piece
    // has already set restored.
    restored = flash_.program(offset, records + piece, FLASH_SECTOR_SIZE) || restored;
  }
  if (restored) machine_.event("flash: the board's own data that a cut update erased is back");
}

void FlashService::end() {
  if (updateInProgress()) {
    formats::IdentityPlace mine = formats::FindIdentityBlock(flash_.contents(), FLASH_SIZE);
    formats::IdentityPlace theirs = formats::FindIdentityBlock(image_, FLASH_SIZE);
    constexpr size_t kIdentity = sizeof(board_identity::IDENTITY_BLOCK);
    if (mine.found() && theirs.found() && mine.offset == theirs.offset &&
        std::memcmp(flash_.contents() + mine.offset, image_ + theirs.offset, kIdentity) == 0)
      secure_.installed();
    // The kept copy goes once a valid session ends, even if the identity blocks differ; an end
    // without a verified capsule leaves it for the next begin.
    try {
      machine_.state().remove(kKeptName);
    } catch (const StateError& e) {
      machine_.event(std::string("flash: ") + e.what());
    }
  }
  sessionOpen_ = false;
  image_ = nullptr;
  boardData_.clear();
}

// Inside the flash, and touching no region an update never writes (an erase clears whole sectors).
bool FlashService::updateWrites(uint32_t offset, uint32_t count) const {
  // Rounds the range out to whole sectors: 0x20 bytes at 0x1FF0 touch 0x1000 up to 0x3000. The
  // 64-bit sums cannot wrap, and transfer has already bounded the range to the flash.
  uint64_t from = offset & ~uint64_t(FLASH_SECTOR_SIZE - 1);
  uint64_t to = (uint64_t(offset) + count + FLASH_SECTOR_SIZE - 1) & ~uint64_t(FLASH_SECTOR_SIZE - 1);
  for (const char* name : kNeverUpdated) {
    const auto* r = board_identity::findRegion(name);
    if (from < r->offset + r->size && to > r->offset) return false;
  }
  return true;
}

// Each byte is the capsule's, or 0xFF, which programs nothing; where the board's own data may
// stand, the whole stretch the write covers may instead be that data.
bool FlashService::capsuleBytes(uint32_t offset, const uint8_t* data, uint32_t count) const {
  // `expected` holds the bytes from flash offset `base` on.
  auto matches = [&](const uint8_t* expected, uint32_t base, uint32_t from, uint32_t to) {
    for (uint32_t at = from; at < to; ++at)
      if (data[at - offset] != 0xFF && data[at - offset] != expected[at - base]) return false;
    return true;
  };
  uint32_t end = offset + count;
  std::vector<std::pair<uint32_t, uint32_t>> rest = {{offset, end}};
  for (const BoardData& d : boardData_) {
    uint32_t from = std::max(offset, d.offset), to = std::min<uint32_t>(end, d.offset + uint32_t(d.bytes.size()));
    if (from >= to) continue;
    // The stretch must match one source as a whole: a write that takes half of it from the capsule
    // and half from the board's data fails both comparisons where the two differ.
    if (!matches(image_, 0, from, to) && !matches(d.bytes.data(), d.offset, from, to)) return false;
    // The stretch is judged; the bytes around it are the capsule's.
    std::vector<std::pair<uint32_t, uint32_t>> outside;
    // Cuts the judged stretch out of what is left: a write over 0x100 to 0x200 with board data at
    // 0x140 to 0x160 leaves 0x100 to 0x140 and 0x160 to 0x200 for the capsule check.
    for (auto [a, b] : rest) {
      if (a < from) outside.push_back({a, std::min(b, from)});
      if (b > to) outside.push_back({std::max(a, to), b});
    }
    rest = std::move(outside);
  }
  for (auto [a, b] : rest)
    if (a < b && !matches(image_, 0, a, b)) return false;
  return true;
}

uint8_t FlashService::transfer(uint8_t command, uint8_t* params) {
  uint32_t buffer = le32(params + offsetof(FlashParams, buffer));
  uint32_t offset = le32(params + offsetof(FlashParams, offset));
  uint32_t count = le32(params + offsetof(FlashParams, count));
  // The variable reset comes with a count of 0, so the buffer is then looked up with the length of
  // the text it is compared with.
  uint8_t* data = requestBuffer(machine_.memory(), buffer, count ? count : sizeof FLASH_CLEAR_NV_TEXT, true);
  if (!data) return FLASH_STATUS_BAD_BUFFER;

  // Has to be tested before the range check, which refuses a count of 0.
  if (command == SMI_FLASH_READ && offset == 0 && count == 0 &&
      std::memcmp(data, FLASH_CLEAR_NV_TEXT, sizeof FLASH_CLEAR_NV_TEXT) == 0) {
    bool saved = variables_.reset();
    machine_.event("firmware: NVRAM cleared, variables back to defaults");
    return saved ? FLASH_STATUS_OK : FLASH_STATUS_REFUSED;
  }
  // Testing offset first keeps the subtraction from wrapping, which offset + count could do. At
  // 0x1000 bytes before the end of the flash, a count of 0x1001 is refused.
  if (count == 0 || count > FLASH_DATA_SIZE || offset >= FLASH_SIZE || count > FLASH_SIZE - offset)
    return FLASH_STATUS_BAD_RANGE;
  if (command == SMI_FLASH_READ) {
    flash_.read(offset, data, count);
    return FLASH_STATUS_OK;
  }
  if (command != SMI_FLASH_ERASE && command != SMI_FLASH_WRITE) return FLASH_STATUS_BAD_RANGE;
  if (!updateInProgress() || !updateWrites(offset, count)) {
    machine_.event("flash: " + std::string(command == SMI_FLASH_ERASE ? "erase" : "write") + " at " +
                   std::to_string(offset) + " refused, no update of a verified capsule writes it");
    return FLASH_STATUS_NO_UPDATE;
  }
  if (command == SMI_FLASH_ERASE) return flash_.erase(offset, count) ? FLASH_STATUS_OK : FLASH_STATUS_REFUSED;
  if (!capsuleBytes(offset, data, count)) {
    machine_.event("flash: write at " + std::to_string(offset) + " refused, not the verified capsule's bytes");
    return FLASH_STATUS_NOT_CAPSULE;
  }
  return flash_.program(offset, data, count) ? FLASH_STATUS_OK : FLASH_STATUS_REFUSED;
}

}  // namespace board

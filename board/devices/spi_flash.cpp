#include "board/devices/spi_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/machine/host_path.h"
#include "board/machine/machine.h"
#include "hostfs/input_file.h"

namespace board {

namespace {
constexpr const char* kFlashState = "flash.bin";
constexpr const char* kCurrentFirmware = "board.rom";
// What a part's contents were filled from: nothing that can be laid again, an erased part, or
// the current firmware as read the nth time in this process (FILL_DELIVERED + n).
constexpr uint64_t FILL_NONE = FlashBacking::FILL_NONE, FILL_ERASED = 1, FILL_DELIVERED = 2;
static_assert(FlashBacking::kSize == FLASH_SIZE && FlashBacking::kPage == FLASH_SECTOR_SIZE,
              "the window fetches the part's sectors");

bool listed(const std::vector<uint64_t>& list, uint64_t n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

uint32_t sectorStart(uint32_t offset) { return offset & ~(FLASH_SECTOR_SIZE - 1); }
uint32_t sectorEnd(uint64_t end) {
  return uint32_t(std::min<uint64_t>(FLASH_SIZE, (end + FLASH_SECTOR_SIZE - 1) & ~uint64_t(FLASH_SECTOR_SIZE - 1)));
}

// Both take at most a page: a program command's run.
bool blank(const uint8_t* data, uint32_t length) {
  static const std::vector<uint8_t> erased(FLASH_PAGE_SIZE, FLASH_ERASED);
  return std::memcmp(data, erased.data(), length) == 0;
}

// NOR cells only go from 1 to 0: each byte keeps the bits both have. A word at a time, as a
// whole image's programming goes through here.
void clearBits(uint8_t* to, const uint8_t* from, uint32_t length) {
  uint32_t i = 0;
  for (; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t)) {
    uint64_t cells, data;
    std::memcpy(&cells, to + i, sizeof cells);
    std::memcpy(&data, from + i, sizeof data);
    cells &= data;
    std::memcpy(to + i, &cells, sizeof cells);
  }
  for (; i < length; ++i) to[i] &= from[i];
}

}  // namespace

SpiFlash::SpiFlash(Machine& machine) : machine_(machine), backing_([this] { fetched(); }), bytes_(backing_.bytes()) {
  machine.memory().addBacked(FLASH_BASE, FLASH_SIZE, bytes_, "SPI flash", true);
  Knobs& k = machine.knobs();
  k.add("flash.rom_image", romImage_, "16 MB ROM image the flash holds when the state directory has none", "file");
  k.add("flash.erased", erased_,
        "a new flash starts erased instead of holding the current firmware (board.rom beside the program)");
  k.add("flash.spi_clock_mhz", spiClockMhz_, "SPI clock for reads, in MHz", 1u, 133u);
  k.add("flash.fail_erase_nth", failEraseNth_, "erase operations (counted from power-on, from 1) the part refuses");
  k.add("flash.fail_write_nth", failProgramNth_, "program operations (counted from power-on, from 1) the part refuses");
  k.add("flash.bad_blocks", badBlocks_, "flash offsets of 4 KB blocks that read back wrong after programming",
        FLASH_SIZE - 1);
  machine.add(*this);
}

SpiFlash::~SpiFlash() = default;

std::string SpiFlash::summary() const {
  return "16 MB at 0xFF000000" + std::string(romImage_.empty() ? "" : ", image " + romImage_);
}

// A page the window fetched: its read is counted now and charged with the part's next command,
// since a fault handler must not run the clock's events.
void SpiFlash::fetched() {
  uint64_t us = flashReadUs(FLASH_SECTOR_SIZE, spiClockMhz_);
  counters_.reads += 1;
  counters_.bytesRead += FLASH_SECTOR_SIZE;
  counters_.readUs += us;
  counters_.busyUs += us;
  unchargedUs_ += us;
}

void SpiFlash::countFromStart() {
  frozen_ = false;
  erases_ = programs_ = 0;
  counters_ = {};
  unchargedUs_ = 0;
}

void SpiFlash::powerOn() {
  countFromStart();
  StateStore& state = machine_.state();
  if (loadState()) {
    // The knobs only say what a new flash holds; this one is not new.
    std::string knob = !romImage_.empty() ? "flash.rom_image " + romImage_ + " not loaded"
                       : erased_          ? std::string("flash.erased not applied")
                                          : std::string();
    if (!knob.empty()) {
      std::string note =
          knob + ": the flash holds what " + state.pathOf(kFlashState) + " kept (remove it to start from the image)";
      machine_.event(note);
      std::fprintf(stderr, "board: %s\n", note.c_str());
    }
  } else {
    freshContents();
    if (state.persistent()) {
      backing_.openForReading(0, FLASH_SIZE);  // saved whole, read as the part's own copy
      state.save(kFlashState, bytes_, FLASH_SIZE);
    }
    backing_.forget(0, FLASH_SIZE);
  }
  state.watch(kFlashState, [this] { loadState(); });
}

void SpiFlash::refill() {
  if (machine_.state().persistent()) return powerOn();
  countFromStart();
  uint64_t before = backing_.source();
  freshContents();
  // A fill from the same source marked the pages it wrote back; anything else wrote the whole part.
  if (backing_.source() == before && before != FILL_NONE)
    backing_.restore(0, FLASH_SIZE);
  else
    backing_.forget(0, FLASH_SIZE);
}

bool SpiFlash::loadState() {
  if (!machine_.state().persistent()) return false;
  backing_.filledFromNothing();
  // What another process wrote is new to this one's window: every page is fetched again.
  backing_.open(0, FLASH_SIZE);
  bool loaded;
  try {
    loaded = machine_.state().loadInto(kFlashState, bytes_, FLASH_SIZE);
  } catch (...) {
    backing_.forget(0, FLASH_SIZE);
    throw;
  }
  backing_.forget(0, FLASH_SIZE);
  return loaded;
}

// A new board is one in service: its flash holds the current firmware, unless a knob names
// another image or asks for an erased part.
void SpiFlash::freshContents() {
  if (!romImage_.empty()) return loadImage(hostPath(romImage_), "flash.rom_image: " + romImage_);
  if (erased_) return backing_.fill(nullptr, FLASH_ERASED, FILL_ERASED);
  // The current firmware is read once per process; every board made after shares the copy.
  static std::string deliveredPath;
  static std::vector<uint8_t> deliveredImage;
  static uint64_t deliveredReads = 0;
  for (const std::string& path : deliveredFileCandidates("rom", kCurrentFirmware)) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::fclose(f);
    if (path != deliveredPath) {
      backing_.filledFromNothing();
      backing_.open(0, FLASH_SIZE);
      std::memset(bytes_, FLASH_ERASED, FLASH_SIZE);  // what the part holds if the file is no image
      loadImage(path, "current firmware " + path);
      deliveredImage.assign(bytes_, bytes_ + FLASH_SIZE);
      deliveredPath = path;
      backing_.filledFrom(FILL_DELIVERED + ++deliveredReads);
      return;
    }
    return backing_.fill(deliveredImage.data(), FLASH_ERASED, FILL_DELIVERED + deliveredReads);
  }
  machine_.event(std::string("flash: no ") + kCurrentFirmware + " beside the program: the flash starts erased");
  backing_.fill(nullptr, FLASH_ERASED, FILL_ERASED);
}

// An image a knob names is read each time, as a test may write another under the same name.
void SpiFlash::loadImage(const std::string& path, const std::string& what) {
  std::string kind = hostfs::notRegularFile(path);
  if (!kind.empty()) throw StateError(what + " is " + kind + ", not a ROM image");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw StateError(what + ": cannot read it");
  std::vector<uint8_t> image(FLASH_SIZE + 1);
  size_t got = std::fread(image.data(), 1, image.size(), f);
  std::fclose(f);
  if (got != FLASH_SIZE) throw StateError(what + " is not a 16 MB image");
  backing_.filledFromNothing();
  backing_.open(0, FLASH_SIZE);
  std::memcpy(bytes_, image.data(), FLASH_SIZE);
}

// The clock moves in whole milliseconds; the rest is carried to the next operation.
void SpiFlash::charge(uint64_t us) {
  counters_.busyUs += us;
  unchargedUs_ += us;
  if (unchargedUs_ >= 1000) {
    machine_.clock().advance(unchargedUs_ / 1000);
    unchargedUs_ %= 1000;
  }
}

// A state file that cannot be written counts as the part failing the operation.
bool SpiFlash::persist(uint32_t offset, uint32_t length) {
  try {
    machine_.state().saveRange(kFlashState, offset, bytes_ + offset, length);
  } catch (const std::runtime_error& e) {
    machine_.event(std::string("flash: ") + e.what());
    return false;
  }
  return true;
}

bool SpiFlash::erase(uint32_t offset, uint32_t length) {
  if (frozen_) return false;
  if (listed(failEraseNth_, ++erases_)) {
    machine_.event("flash: erase refused at " + std::to_string(offset));
    return false;
  }
  if (length == 0 || offset >= FLASH_SIZE || length > FLASH_SIZE - offset) return false;
  uint32_t first = sectorStart(offset), end = sectorEnd(uint64_t(offset) + length);
  backing_.open(first, end);
  backing_.changed(first, end);
  std::memset(bytes_ + first, FLASH_ERASED, end - first);
  uint64_t us = 0;
  for (uint32_t at = first; at < end; ++counters_.erases) {
    bool block = at % FLASH_BLOCK_SIZE == 0 && end - at >= FLASH_BLOCK_SIZE;
    us += block ? FLASH_BLOCK_ERASE_US : FLASH_SECTOR_ERASE_US;
    at += block ? FLASH_BLOCK_SIZE : FLASH_SECTOR_SIZE;
  }
  counters_.sectorsErased += (end - first) / FLASH_SECTOR_SIZE;
  counters_.eraseUs += us;
  charge(us);
  bool saved = persist(first, end - first);
  backing_.forget(first, end);
  return saved;
}

bool SpiFlash::program(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (frozen_) return false;
  if (listed(failProgramNth_, ++programs_)) {
    machine_.event("flash: program refused at " + std::to_string(offset));
    return false;
  }
  if (length == 0 || offset >= FLASH_SIZE || length > FLASH_SIZE - offset) return false;
  uint32_t first = sectorStart(offset), end = sectorEnd(uint64_t(offset) + length);
  backing_.open(first, end);
  backing_.changed(first, end);
  uint64_t pages = 0;
  uint64_t spoiled = ~0ull;  // the worn block whose first programmed page already went wrong
  for (uint32_t at = offset, stop = offset + length; at < stop;) {
    uint32_t piece = std::min(stop, (at / FLASH_PAGE_SIZE + 1) * FLASH_PAGE_SIZE) - at;
    const uint8_t* from = data + (at - offset);
    if (!blank(from, piece)) {
      clearBits(bytes_ + at, from, piece);
      ++pages;
      // A worn block: one bit of each programmed run stays set, so the block never verifies.
      uint64_t block = at & ~uint64_t(FLASH_SECTOR_SIZE - 1);
      if (block != spoiled && listedBlock(block)) {
        bytes_[at] = uint8_t(~from[0]);
        spoiled = block;
      }
    }
    at += piece;
  }
  counters_.pagesProgrammed += pages;
  counters_.programUs += pages * FLASH_PAGE_PROGRAM_US;
  charge(pages * FLASH_PAGE_PROGRAM_US);
  bool saved = !pages || persist(offset, length);
  backing_.forget(first, end);
  return saved;
}

bool SpiFlash::listedBlock(uint64_t block) const {
  return std::any_of(badBlocks_.begin(), badBlocks_.end(),
                     [&](uint64_t bad) { return (bad & ~uint64_t(FLASH_SECTOR_SIZE - 1)) == block; });
}

void SpiFlash::read(uint32_t offset, uint8_t* out, uint32_t length) {
  uint32_t n = offset >= FLASH_SIZE ? 0 : std::min(length, FLASH_SIZE - offset);
  uint32_t first = sectorStart(offset), end = sectorEnd(uint64_t(offset) + n);
  backing_.openForReading(first, end);
  std::memcpy(out, bytes_ + offset, n);
  backing_.restore(first, end);
  uint64_t us = flashReadUs(n, spiClockMhz_);
  counters_.reads += 1;
  counters_.bytesRead += n;
  counters_.readUs += us;
  charge(us);
}

}  // namespace board

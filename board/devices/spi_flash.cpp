#include "board/devices/spi_flash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "board/machine/host_path.h"
#include "board/machine/machine.h"
#include "platform/hostfs/input_file.h"

namespace board {

namespace {
constexpr const char* kStateName = "flash.bin";
constexpr const char* kCurrentFirmware = "board.rom";

bool listed(const std::vector<uint64_t>& list, uint64_t n) {
  return std::find(list.begin(), list.end(), n) != list.end();
}
}  // namespace

SpiFlash::SpiFlash(Machine& machine) : machine_(machine) {
  // Whole pages of its own, so the window can be protected without touching anything else.
#ifdef _WIN32
  bytes_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, FLASH_SIZE, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
  void* p = mmap(nullptr, FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  bytes_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
  if (!bytes_) throw std::bad_alloc();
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

SpiFlash::~SpiFlash() {
#ifdef _WIN32
  VirtualFree(bytes_, 0, MEM_RELEASE);
#else
  munmap(bytes_, FLASH_SIZE);
#endif
}

std::string SpiFlash::summary() const {
  return "16 MB at 0xFF000000" + std::string(romImage_.empty() ? "" : ", image " + romImage_);
}

void SpiFlash::writable(uint32_t offset, uint32_t length, bool on) {
  uint32_t first = offset & ~(FLASH_SECTOR_SIZE - 1);
  uint32_t end = std::min<uint64_t>(
      FLASH_SIZE, (uint64_t(offset) + length + FLASH_SECTOR_SIZE - 1) & ~uint64_t(FLASH_SECTOR_SIZE - 1));
#ifdef _WIN32
  DWORD old;
  VirtualProtect(bytes_ + first, end - first, on ? PAGE_READWRITE : PAGE_READONLY, &old);
#else
  mprotect(bytes_ + first, end - first, on ? PROT_READ | PROT_WRITE : PROT_READ);
#endif
}

void SpiFlash::powerOn() {
  frozen_ = false;
  erases_ = programs_ = 0;
  counters_ = {};
  unchargedUs_ = 0;
  StateStore& state = machine_.state();
  if (loadState()) {
    // The knobs only say what a new flash holds; this one is not new.
    std::string knob = !romImage_.empty() ? "flash.rom_image " + romImage_ + " not loaded"
                       : erased_          ? std::string("flash.erased not applied")
                                          : std::string();
    if (!knob.empty()) {
      std::string note =
          knob + ": the flash holds what " + state.pathOf(kStateName) + " kept (remove it to start from the image)";
      machine_.event(note);
      std::fprintf(stderr, "board: %s\n", note.c_str());
    }
  } else {
    writable(0, FLASH_SIZE, true);
    freshContents();
    writable(0, FLASH_SIZE, false);
    state.save(kStateName, bytes_, FLASH_SIZE);
  }
  state.watch(kStateName, [this] { loadState(); });
}

bool SpiFlash::loadState() {
  writable(0, FLASH_SIZE, true);
  bool loaded;
  try {
    loaded = machine_.state().loadInto(kStateName, bytes_, FLASH_SIZE);
  } catch (...) {
    writable(0, FLASH_SIZE, false);
    throw;
  }
  writable(0, FLASH_SIZE, false);
  return loaded;
}

// A new board is one in service: its flash holds the current firmware, unless a knob names
// another image or asks for an erased part.
void SpiFlash::freshContents() {
  if (!romImage_.empty()) return loadImage(hostPath(romImage_), "flash.rom_image: " + romImage_, false);
  std::memset(bytes_, FLASH_ERASED, FLASH_SIZE);
  if (erased_) return;
  for (const std::string& path : deliveredFileCandidates("rom", kCurrentFirmware)) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::fclose(f);
    return loadImage(path, "current firmware " + path, true);
  }
  machine_.event(std::string("flash: no ") + kCurrentFirmware + " beside the program: the flash starts erased");
}

// The current firmware is read once per process; every board made after shares the copy. An
// image a knob names is read each time, as a test may write another under the same name.
void SpiFlash::loadImage(const std::string& path, const std::string& what, bool delivered) {
  static std::string deliveredPath;
  static std::vector<uint8_t> deliveredImage;
  if (delivered && path == deliveredPath) {
    std::memcpy(bytes_, deliveredImage.data(), FLASH_SIZE);
    return;
  }
  std::string kind = hostfs::notRegularFile(path);
  if (!kind.empty()) throw StateError(what + " is " + kind + ", not a ROM image");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw StateError(what + ": cannot read it");
  std::vector<uint8_t> image(FLASH_SIZE + 1);
  size_t got = std::fread(image.data(), 1, image.size(), f);
  std::fclose(f);
  if (got != FLASH_SIZE) throw StateError(what + " is not a 16 MB image");
  std::memcpy(bytes_, image.data(), FLASH_SIZE);
  if (delivered) {
    image.resize(FLASH_SIZE);
    deliveredImage = std::move(image);
    deliveredPath = path;
  }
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
    machine_.state().saveRange(kStateName, offset, bytes_ + offset, length);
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
  uint32_t first = offset & ~(FLASH_SECTOR_SIZE - 1);
  uint32_t end = uint32_t(std::min<uint64_t>(
      FLASH_SIZE, (uint64_t(offset) + length + FLASH_SECTOR_SIZE - 1) & ~uint64_t(FLASH_SECTOR_SIZE - 1)));
  writable(first, end - first, true);
  std::memset(bytes_ + first, FLASH_ERASED, end - first);
  writable(first, end - first, false);
  uint32_t sectors = (end - first) / FLASH_SECTOR_SIZE;
  counters_.sectorsErased += sectors;
  charge(uint64_t(sectors) * FLASH_SECTOR_ERASE_US);
  return persist(first, end - first);
}

bool SpiFlash::program(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (frozen_) return false;
  if (listed(failProgramNth_, ++programs_)) {
    machine_.event("flash: program refused at " + std::to_string(offset));
    return false;
  }
  if (length == 0 || offset >= FLASH_SIZE || length > FLASH_SIZE - offset) return false;
  writable(offset, length, true);
  for (uint32_t i = 0; i < length; ++i) bytes_[offset + i] &= data[i];
  // A worn block: one bit of each programmed run stays set, so the block never verifies.
  for (uint64_t bad : badBlocks_) {
    uint64_t block = bad & ~uint64_t(FLASH_SECTOR_SIZE - 1);
    if (block + FLASH_SECTOR_SIZE > offset && block < uint64_t(offset) + length) {
      uint32_t at = uint32_t(std::max<uint64_t>(block, offset));
      bytes_[at] = uint8_t(~data[at - offset]);
    }
  }
  writable(offset, length, false);
  uint32_t pages = (offset + length - 1) / FLASH_PAGE_SIZE - offset / FLASH_PAGE_SIZE + 1;
  counters_.pagesProgrammed += pages;
  charge(uint64_t(pages) * FLASH_PAGE_PROGRAM_US);
  return persist(offset, length);
}

void SpiFlash::read(uint32_t offset, uint8_t* out, uint32_t length) {
  uint32_t n = offset >= FLASH_SIZE ? 0 : std::min(length, FLASH_SIZE - offset);
  std::memcpy(out, bytes_ + offset, n);
  counters_.bytesRead += n;
  charge((uint64_t(n) * 8 + FLASH_READ_OVERHEAD_BITS) / std::max<uint32_t>(spiClockMhz_, 1));
}

}  // namespace board

#pragma once
// The board's 16 MB SPI flash part, decoded read-only at the top of the 4 GB space. Software
// reads it through a direct mapping whose pages are write-protected (a store through it faults,
// as the decoder would drop it); only the firmware's flash service erases and programs it.
// Contents persist in the state directory as "flash.bin"; a board without them holds the
// current firmware (board.rom as the build delivers it), the ROM image the knob flash.rom_image
// names, or is erased (flash.erased).
//
// Costs follow a common 128 Mbit part's typical figures and are charged to the board's clock:
// 45 ms per 4 KB sector erase, 0.7 ms per 256-byte page program, reads at the SPI clock.
#include <cstdint>
#include <string>
#include <vector>

#include "board/machine/device.h"

namespace board {

class Machine;

constexpr uint64_t FLASH_BASE = 0xFF000000;
constexpr uint32_t FLASH_SIZE = 0x1000000;
constexpr uint32_t FLASH_SECTOR_SIZE = 0x1000;
constexpr uint32_t FLASH_PAGE_SIZE = 0x100;
constexpr uint8_t FLASH_ERASED = 0xFF;
constexpr uint32_t FLASH_SECTOR_ERASE_US = 45000;
constexpr uint32_t FLASH_PAGE_PROGRAM_US = 700;
constexpr uint32_t FLASH_READ_OVERHEAD_BITS = 40;  // command, 24-bit address, dummy byte

class SpiFlash : public Device {
 public:
  explicit SpiFlash(Machine& machine);
  ~SpiFlash() override;
  const char* name() const override { return "spi-flash"; }
  void powerOn() override;
  std::string summary() const override;

  struct Counters {
    uint64_t sectorsErased = 0;
    uint64_t pagesProgrammed = 0;
    uint64_t bytesRead = 0;
    uint64_t busyUs = 0;  // modelled time the part was busy
  };
  const Counters& counters() const { return counters_; }
  void resetCounters() { counters_ = {}; }

  const uint8_t* contents() const { return bytes_; }
  // Each call is one operation of the part, numbered for the fault knobs. False: refused.
  // Erase clears every sector the range touches; program can only clear bits, as NOR does.
  [[nodiscard]] bool erase(uint32_t offset, uint32_t length);
  [[nodiscard]] bool program(uint32_t offset, const uint8_t* data, uint32_t length);
  void read(uint32_t offset, uint8_t* out, uint32_t length);
  // The board lost power: nothing more changes the part or its stored contents.
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }

 private:
  void writable(uint32_t offset, uint32_t length, bool on);
  void charge(uint64_t us);
  [[nodiscard]] bool persist(uint32_t offset, uint32_t length);
  bool loadState();
  void freshContents();
  void loadImage(const std::string& path, const std::string& what, bool delivered);

  Machine& machine_;
  uint8_t* bytes_ = nullptr;  // page-aligned, FLASH_SIZE bytes
  Counters counters_;
  uint64_t unchargedUs_ = 0;
  uint32_t erases_ = 0, programs_ = 0;
  bool frozen_ = false;

  std::string romImage_;                  // flash.rom_image
  bool erased_ = false;                   // flash.erased
  uint32_t spiClockMhz_ = 50;             // flash.spi_clock_mhz
  std::vector<uint64_t> failEraseNth_;    // flash.fail_erase_nth
  std::vector<uint64_t> failProgramNth_;  // flash.fail_write_nth
  std::vector<uint64_t> badBlocks_;       // flash.bad_blocks
};

}  // namespace board

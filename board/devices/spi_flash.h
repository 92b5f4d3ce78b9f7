#pragma once
// The board's 16 MB SPI flash part, decoded read-only at the top of the 4 GB space. Software
// reads it through a direct mapping whose pages are write-protected (a store through it faults,
// as the decoder would drop it); only the firmware's flash service erases and programs it.
// Contents persist in the state directory as "flash.bin"; a board without them holds the
// current firmware (board.rom as the build delivers it), the ROM image the knob flash.rom_image
// names, or is erased (flash.erased).
//
// Costs follow a common 128 Mbit part's typical figures and are charged to the board's clock:
// 45 ms per 4 KB sector erase, 150 ms per 64 KB block erase, 0.7 ms per 256-byte page program.
// Every read, through the firmware's flash service or through the window, costs its command,
// address and dummy byte and then its data at one bit per clock of the SPI controller's read
// clock: 50 MHz (flash.spi_clock_mhz), the fast-read clock the chipset's SPI controller runs
// this class of part at. The window fetches whole 4 KB pages, the finest the host's page
// protection shows: the first touch of a page costs a read of the page, and a page stays
// fetched, its re-reads served by the host's cache, until the part erases or programs it. The
// clock takes a fetch's time with the part's next command.
#include <cstdint>
#include <string>
#include <vector>

#include "board/devices/flash_backing.h"
#include "board/machine/device.h"

namespace board {

class Machine;

constexpr uint64_t FLASH_BASE = 0xFF000000;
constexpr uint32_t FLASH_SIZE = 0x1000000;
constexpr uint32_t FLASH_SECTOR_SIZE = 0x1000;
constexpr uint32_t FLASH_PAGE_SIZE = 0x100;
constexpr uint32_t FLASH_BLOCK_SIZE = 0x10000;
constexpr uint8_t FLASH_ERASED = 0xFF;
constexpr uint32_t FLASH_SECTOR_ERASE_US = 45000;
constexpr uint32_t FLASH_BLOCK_ERASE_US = 150000;
constexpr uint32_t FLASH_PAGE_PROGRAM_US = 700;
constexpr uint32_t FLASH_READ_OVERHEAD_BITS = 40;  // command, 24-bit address, dummy byte
constexpr uint32_t FLASH_SPI_CLOCK_MHZ = 50;

// What one read command of `bytes` costs at the given clock.
constexpr uint64_t flashReadUs(uint64_t bytes, uint32_t clockMhz) {
  return (bytes * 8 + FLASH_READ_OVERHEAD_BITS) / (clockMhz ? clockMhz : 1);
}

class SpiFlash : public Device {
 public:
  explicit SpiFlash(Machine& machine);
  ~SpiFlash() override;
  const char* name() const override { return "spi-flash"; }
  void powerOn() override;
  std::string summary() const override;

  struct Counters {
    uint64_t sectorsErased = 0;
    uint64_t pagesProgrammed = 0;  // page program commands
    uint64_t bytesRead = 0;
    uint64_t reads = 0;   // read commands: service reads and window page fetches
    uint64_t erases = 0;  // sector and block erase commands
    uint64_t readUs = 0, eraseUs = 0, programUs = 0;
    uint64_t busyUs = 0;  // modelled time the part was busy: the three above
  };
  const Counters& counters() const { return counters_; }
  void resetCounters() { counters_ = {}; }

  // The part as the window shows it: reading through this pointer fetches pages as any reader's
  // would.
  const uint8_t* contents() const { return bytes_; }
  uint32_t spiClockMhz() const { return spiClockMhz_; }
  // Each call is one operation of the part, numbered for the fault knobs. False: refused.
  // Erase clears every sector the range touches, with a 64 KB block erase for each aligned
  // block the range covers. Program can only clear bits, as NOR does; pages whose data is all
  // 0xFF get no page program command, since they would change no bit (an SPI driver skips them).
  [[nodiscard]] bool erase(uint32_t offset, uint32_t length);
  [[nodiscard]] bool program(uint32_t offset, const uint8_t* data, uint32_t length);
  void read(uint32_t offset, uint8_t* out, uint32_t length);
  // The part filled again with what a new part holds, the board staying on, for a program that
  // runs case after case on one board: only the sectors erased or programmed since are written
  // back, and the window fetches those again while the pages that kept their bytes stay
  // fetched. Operations count from one again, as the fault knobs count them. With a state
  // directory, the part powers on instead.
  void refill();
  // The board lost power: nothing more changes the part or its stored contents.
  void freeze() { frozen_ = true; }
  bool frozen() const { return frozen_; }

 private:
  // The part takes operations again (a frozen one too), numbered from one, and its counters and
  // costs start at zero.
  void countFromStart();
  void fetched();
  void charge(uint64_t us);
  bool listedBlock(uint64_t block) const;  // flash.bad_blocks names the 4 KB block
  [[nodiscard]] bool persist(uint32_t offset, uint32_t length);
  bool loadState();
  void freshContents();
  void loadImage(const std::string& path, const std::string& what);

  Machine& machine_;
  FlashBacking backing_;
  uint8_t* bytes_;  // the backing's, page-aligned, FLASH_SIZE bytes
  Counters counters_;
  uint64_t unchargedUs_ = 0;
  uint32_t erases_ = 0, programs_ = 0;
  bool frozen_ = false;

  std::string romImage_;                        // flash.rom_image
  bool erased_ = false;                         // flash.erased
  uint32_t spiClockMhz_ = FLASH_SPI_CLOCK_MHZ;  // flash.spi_clock_mhz
  std::vector<uint64_t> failEraseNth_;          // flash.fail_erase_nth
  std::vector<uint64_t> failProgramNth_;        // flash.fail_write_nth
  std::vector<uint64_t> badBlocks_;             // flash.bad_blocks
};

}  // namespace board

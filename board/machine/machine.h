#pragma once
// The machine: its address spaces, processor, clock and logs, and the operations the I/O
// driver performs on them. Every such operation is recorded in the access log.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "board/cpu/processor.h"
#include "board/machine/access_log.h"
#include "board/machine/clock.h"
#include "board/machine/event_log.h"
#include "board/machine/firmware_tables.h"
#include "board/machine/io_space.h"
#include "board/machine/knobs.h"
#include "board/machine/memory_map.h"
#include "board/machine/smi.h"
#include "board/machine/state_store.h"

namespace board {

// Physical memory map of the board.
constexpr uint64_t CONVENTIONAL_RAM_BASE = 0x00000000, CONVENTIONAL_RAM_SIZE = 0xA0000;
constexpr uint64_t LEGACY_BIOS_AREA_BASE = 0x000E0000, LEGACY_BIOS_AREA_SIZE = 0x20000;
constexpr uint64_t DRIVER_POOL_BASE = 0x40000000, DRIVER_POOL_SIZE = 0x2000000;
constexpr uint64_t FIRMWARE_RESERVED_BASE = 0x7F000000, FIRMWARE_RESERVED_SIZE = 0x1000000;
constexpr uint64_t PAGE_SIZE = 0x1000;
// The largest mapping of device or unclaimed space the driver hands out (RAM and the flash map
// directly, whatever their size).
constexpr uint32_t MAX_SHADOW_MAPPING = 0x4000000;

class Machine {
 public:
  explicit Machine(Clock::Source clockSource = Clock::Source::Virtual, StateStore state = StateStore());
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Clock& clock() { return clock_; }
  AccessLog& log() { return log_; }
  EventLog& events() { return events_; }
  Knobs& knobs() { return knobs_; }
  StateStore& state() { return state_; }
  const StateStore& state() const { return state_; }
  IoSpace& io() { return io_; }
  MemoryMap& memory() { return memory_; }
  Processor& cpu() { return cpu_; }
  SmiDispatcher& smi() { return smi_; }
  FirmwareTables& tables() { return tables_; }

  // Devices are powered on in the order they were added, after the knobs are final.
  void add(Device& device) { devices_.push_back(&device); }
  const std::vector<Device*>& devices() const { return devices_; }
  void powerOn();
  // The refused-mapping and refused-allocation knobs count from here again, as from power-on:
  // a machine that serves many runs of one program (a fuzz harness) sets them afresh for each.
  void restartCounts() { mapCount_ = allocCount_ = 0; }
  void event(std::string text) { events_.record(clock_.now(), std::move(text)); }

  // What the driver does, each recorded in the access log.
  uint32_t portRead(uint16_t port, unsigned width);
  // With a register image, the processor's general registers hold it during the write.
  void portWrite(uint16_t port, unsigned width, uint32_t value, const uint32_t* registers = nullptr);
  uint8_t* map(uint64_t physical, uint32_t size, uint32_t& handle);
  bool unmap(uint32_t handle, const uint8_t* pointer);
  uint64_t allocate(uint32_t size, uint32_t& handle);
  bool release(uint32_t handle);
  bool readMsr(uint32_t index, uint64_t& value);
  bool writeMsr(uint32_t index, uint64_t value);
  Processor::CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf);
  void noteCallback(uint64_t callback);

  // Raised by the SMI command port's device with the registers of the port write.
  void raiseSmi(uint16_t port, uint8_t value);
  const std::array<uint32_t, 7>& registerImage() const { return registers_; }

  size_t openMappings() const { return mappings_.size(); }
  size_t openAllocations() const { return allocations_.size(); }

 private:
  struct Mapping {
    uint64_t physical;
    uint32_t size;
    uint8_t* pointer;
    // Ranges that are not plain storage are seen through a copy, filled from the devices when
    // mapped and written back, register by register, when released.
    std::vector<uint8_t> shadow;
    std::vector<uint8_t> original;
  };
  struct Allocation {
    uint64_t physical;
    uint32_t size;
  };

  bool mappingRefused(uint64_t physical, uint32_t size);
  void fillShadow(Mapping& m);
  void writeBack(const Mapping& m);
  void writeBack(const Mapping& m, uint64_t from, uint64_t to);  // the dwords of [from, to)
  // The copies of the last device mapping released, for the next one: a driver that maps a
  // whole bus's configuration space again and again gets storage the host already handed over.
  std::vector<uint8_t> spareShadow_, spareOriginal_;

  Clock clock_;
  AccessLog log_;
  EventLog events_;
  Knobs knobs_;
  StateStore state_;
  IoSpace io_;
  MemoryMap memory_;
  Processor cpu_;
  SmiDispatcher smi_;
  FirmwareTables tables_;
  std::vector<Device*> devices_;

  std::array<uint32_t, 7> registers_{};
  std::map<uint32_t, Mapping> mappings_;
  std::map<uint32_t, Allocation> allocations_;
  uint32_t nextHandle_ = 1;
  uint32_t mapCount_ = 0;
  uint32_t allocCount_ = 0;

  // Fault knobs.
  std::vector<uint64_t> failMapAt_;
  uint32_t failMapNth_ = 0;
  uint32_t failAllocNth_ = 0;
};

}  // namespace board

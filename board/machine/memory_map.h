#pragma once
// The physical address space: RAM and other byte-backed ranges (the flash), and ranges whose
// accesses a device serves. An unclaimed address reads all ones and ignores writes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/machine/device.h"

namespace board {

class MemoryMap {
 public:
  struct Region {
    std::string name;
    uint64_t base = 0;
    uint64_t size = 0;
    uint8_t* bytes = nullptr;      // byte-backed ranges
    MmioDevice* device = nullptr;  // device ranges
    bool readOnly = false;         // writes are dropped, as a decoder that only reads would
    uint64_t end() const { return base + size; }
  };

  MemoryMap() = default;
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;

  // Zero-filled RAM owned by the map.
  uint8_t* addRam(uint64_t base, uint64_t size, const std::string& name);
  // A byte-backed range whose storage belongs to a device (the flash part).
  void addBacked(uint64_t base, uint64_t size, uint8_t* bytes, const std::string& name, bool readOnly);
  void addMmio(uint64_t base, uint64_t size, MmioDevice& device, const std::string& name);

  const Region* find(uint64_t address) const;
  // The storage behind [address, address + size) when it lies inside one byte-backed range.
  uint8_t* bytesAt(uint64_t address, uint64_t size) const;

  // Accesses as the bus performs them; width 1, 2 or 4.
  uint32_t read(uint64_t address, unsigned width) const;
  void write(uint64_t address, unsigned width, uint32_t value) const;

  const std::vector<Region>& regions() const { return regions_; }

 private:
  void insert(Region region);
  std::vector<Region> regions_;
  // RAM pages from the system, given back when the map goes.
  struct Pages {
    uint8_t* bytes;
    uint64_t size;
    Pages(uint8_t* b, uint64_t s) : bytes(b), size(s) {}
    Pages(Pages&& other) noexcept : bytes(other.bytes), size(other.size) { other.bytes = nullptr; }
    Pages(const Pages&) = delete;
    ~Pages();
  };
  std::vector<Pages> owned_;
};

}  // namespace board

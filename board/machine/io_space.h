#pragma once
// The 64 KiB I/O port space. An unclaimed port reads all ones and ignores writes.
#include <cstdint>
#include <string>
#include <vector>

#include "board/machine/device.h"

namespace board {

class IoSpace {
 public:
  struct Range {
    uint16_t first;
    uint16_t count;
    IoDevice* device;
    std::string name;
  };

  void claim(uint16_t first, uint16_t count, IoDevice& device, const std::string& name);
  IoDevice* deviceAt(uint16_t port) const;
  uint32_t read(uint16_t port, unsigned width) const;
  void write(uint16_t port, unsigned width, uint32_t value) const;
  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  const Range* find(uint16_t port) const;
  std::vector<Range> ranges_;
};

}  // namespace board

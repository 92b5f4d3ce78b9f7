#pragma once
// One PCI function's configuration space: 4 KiB of registers with a mask of the bits software
// may change. A function that adds behaviour overrides configWritten().
#include <array>
#include <cstdint>

namespace board {

class PciFunction {
 public:
  PciFunction(uint16_t vendorId, uint16_t deviceId, uint32_t classCode);
  virtual ~PciFunction() = default;

  uint32_t configRead(uint16_t offset, unsigned width) const;
  void configWrite(uint16_t offset, unsigned width, uint32_t value);

  // Direct access for the function's own model and for tests: no masks apply.
  void set(uint16_t offset, unsigned width, uint32_t value);
  uint32_t get(uint16_t offset, unsigned width) const { return configRead(offset, width); }
  void setWritable(uint16_t offset, unsigned width, uint32_t mask);

 protected:
  virtual void configWritten(uint16_t /*offset*/, unsigned /*width*/) {}

 private:
  std::array<uint8_t, 0x1000> config_{};
  std::array<uint8_t, 0x1000> writable_{};
};

}  // namespace board

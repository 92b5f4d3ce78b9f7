#pragma once
// What a device of the board offers the machine. A device claims I/O ports, memory ranges or
// both; the machine routes each access to the device that claims it.
#include <cstdint>
#include <string>

namespace board {

class Device {
 public:
  virtual ~Device() = default;
  virtual const char* name() const = 0;
  // Called once the board's knobs are final: the device takes its reset state from them and
  // from what persisted in the state directory.
  virtual void powerOn() {}
  // One line for the board's description, or nothing.
  virtual std::string summary() const { return {}; }
};

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // width is 1, 2 or 4 bytes; the value sits in the low bits.
  virtual uint32_t ioRead(uint16_t port, unsigned width) = 0;
  virtual void ioWrite(uint16_t port, unsigned width, uint32_t value) = 0;
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // offset is relative to the claimed range; accesses are naturally aligned, width 1, 2 or 4.
  virtual uint32_t mmioRead(uint64_t offset, unsigned width) = 0;
  virtual void mmioWrite(uint64_t offset, unsigned width, uint32_t value) = 0;
  // `count` dword reads in ascending order from `offset` (4-aligned), as a mapping's copy takes
  // them; a device whose range is mostly unclaimed (the configuration window) answers the
  // stretches nothing claims at once.
  virtual void mmioReadWords(uint64_t offset, uint32_t* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = mmioRead(offset + 4 * i, 4);
  }
};

inline uint32_t allOnes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

}  // namespace board

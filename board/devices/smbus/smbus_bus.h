#pragma once
// The board's SMBus segment: devices answer at their 7-bit address. A transfer to an address no
// device answers, or that a device refuses, is not acknowledged.
#include <cstdint>
#include <map>

namespace board {

class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  virtual const char* name() const = 0;
  // Byte-data protocols: false when the device does not acknowledge the command.
  virtual bool readByte(uint8_t command, uint8_t& value) = 0;
  virtual bool writeByte(uint8_t command, uint8_t value) = 0;
};

class SmbusBus {
 public:
  void attach(uint8_t address, SmbusDevice& device) { devices_[address & 0x7F] = &device; }
  void detach(uint8_t address) { devices_.erase(address & 0x7F); }
  SmbusDevice* at(uint8_t address) const;
  const std::map<uint8_t, SmbusDevice*>& devices() const { return devices_; }

  bool readByte(uint8_t address, uint8_t command, uint8_t& value) const;
  bool writeByte(uint8_t address, uint8_t command, uint8_t value) const;

 private:
  std::map<uint8_t, SmbusDevice*> devices_;
};

}  // namespace board

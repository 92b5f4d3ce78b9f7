#pragma once
// An SMBus device that is a file of byte registers: it acknowledges only the registers it
// implements and keeps them on standby power, so they persist in the state directory.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "board/devices/smbus/smbus_bus.h"
#include "board/machine/device.h"

namespace board {

class Machine;

class SmbusRegisterDevice : public Device, public SmbusDevice {
 public:
  struct Register {
    uint8_t command;
    uint8_t reset;
  };

  void powerOn() override;
  bool readByte(uint8_t command, uint8_t& value) override;
  bool writeByte(uint8_t command, uint8_t value) override;

  uint8_t reg(uint8_t command) const { return regs_[command]; }

 protected:
  SmbusRegisterDevice(Machine& machine, SmbusBus& bus, uint8_t address, std::string stateName,
                      std::span<const Register> registers);
  // The value a write leaves in the register (bits software cannot change keep theirs).
  virtual uint8_t written(uint8_t /*command*/, uint8_t value) const { return value; }
  uint8_t& regRef(uint8_t command) { return regs_[command]; }

 private:
  void loadState();
  bool implemented(uint8_t command) const;

  Machine& machine_;
  std::string stateName_;
  std::span<const Register> registers_;  // constant tables of the device's own file
  std::array<uint8_t, 256> regs_{};
};

}  // namespace board

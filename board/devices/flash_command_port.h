#pragma once
// Port 0xE0: a byte latch the flash service's caller writes the command to before raising the
// SMI, so the firmware can tell a flash request from a stray SMI value. Reads return the latch.
#include <cstdint>

#include "board/machine/device.h"

namespace board {

class Machine;

class FlashCommandPort : public Device, public IoDevice {
 public:
  explicit FlashCommandPort(Machine& machine);
  const char* name() const override { return "flash-command"; }
  void powerOn() override { latch_ = 0; }
  std::string summary() const override { return "flash command latch at port 0xE0"; }
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  uint8_t latch() const { return latch_; }
  void clear() { latch_ = 0; }

 private:
  uint8_t latch_ = 0;
};

}  // namespace board

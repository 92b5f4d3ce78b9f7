#pragma once
// The POST-code port 0x80: every byte written shows on the board's two-digit display.
#include <cstdint>
#include <vector>

#include "board/machine/device.h"

namespace board {

class Machine;

constexpr uint16_t POST_CODE_PORT = 0x80;

class PostPort : public Device, public IoDevice {
 public:
  explicit PostPort(Machine& machine);
  const char* name() const override { return "post-code display"; }
  std::string summary() const override { return "port 0x80"; }
  uint32_t ioRead(uint16_t, unsigned width) override { return last_ & allOnes(width); }
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  const std::vector<uint8_t>& codes() const { return codes_; }

 private:
  Machine& machine_;
  uint8_t last_ = 0;
  std::vector<uint8_t> codes_;
};

}  // namespace board

#pragma once
// The 16550 UART of the Super I/O's serial port A at 0x3F8. Its cycles reach it only while the
// LPC bridge forwards the port and the Super I/O has the port active at that base; otherwise a
// read floats to all ones and a write is lost (counted, so that a test sees it went nowhere).
#include <cstdint>
#include <string>

#include "board/machine/device.h"
#include "regs/uart_16550_regs.h"

namespace board {

class Machine;
class LpcBridge;
class SuperIo;

class Uart16550 : public Device, public IoDevice {
 public:
  Uart16550(Machine& machine, LpcBridge& lpc, SuperIo& superIo);
  const char* name() const override { return "uart 16550"; }
  std::string summary() const override;
  void powerOn() override;
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  bool reachable(uint16_t port) const;
  uint16_t divisor() const { return uint16_t(state_.dlm << 8 | state_.dll); }
  uint8_t lineControl() const { return state_.lcr; }
  uint8_t modemControl() const { return state_.mcr; }
  bool fifoEnabled() const { return state_.fifoEnabled; }
  const std::string& transmitted() const { return state_.transmitted; }
  uint32_t lostWrites() const { return state_.lostWrites; }

 private:
  struct State {
    uint8_t dll = 0, dlm = 0, ier = 0, lcr = 0, mcr = 0, scr = 0;
    bool fifoEnabled = false;
    std::string transmitted;
    uint32_t lostWrites = 0;
  };
  uint8_t readRegister(uint16_t offset) const;
  void writeRegister(uint16_t offset, uint8_t value);

  LpcBridge& lpc_;
  SuperIo& superIo_;
  State state_;
  bool programmed_ = false;  // knob
};

}  // namespace board

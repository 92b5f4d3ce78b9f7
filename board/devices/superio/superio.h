#pragma once
// The Super I/O controller's configuration space behind 0x2E/0x2F: the entry key opens it, the
// exit key closes it, CR07 selects the logical device whose CR30-CRFF the index addresses. It
// holds the GPIO pins of groups 0-9 and the watchdog; its hardware monitor is a device of its own.
#include <array>
#include <cstdint>
#include <vector>

#include "board/devices/superio/watchdog.h"
#include "board/machine/device.h"
#include "regs/superio_regs.h"

namespace board {

class Machine;

class SuperIo : public Device, public IoDevice {
 public:
  explicit SuperIo(Machine& machine);
  const char* name() const override { return "super i/o"; }
  void powerOn() override;
  std::string summary() const override {
    return "configuration ports 0x2E/0x2F, serial port A, GPIO groups 0-9, watchdog";
  }
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  // What the configuration space holds, as the controller's logic sees it (no port traffic).
  uint8_t global(uint8_t reg) const { return state_.global[reg & 0x3F]; }
  uint8_t reg(uint8_t ldn, uint8_t reg);
  // The latch of a logical device's register as written (no side effects).
  uint8_t latch(uint8_t ldn, uint8_t reg) const { return state_.ldn[ldn % sio::LDN_COUNT][reg]; }
  bool configMode() const { return state_.configMode; }
  SioWatchdog& watchdog() { return watchdog_; }
  // Serial port A: whether it is active and the base address it answers at.
  bool serialActive() const { return state_.ldn[sio::LDN_UARTA][sio::CR_ACTIVATE] & sio::UARTA_ACTIVATE; }
  uint16_t serialBase() const;
  uint8_t serialIrq() const { return state_.ldn[sio::LDN_UARTA][sio::CR_IRQ] & 0x0F; }
  bool serialDecodes(uint16_t port) const {
    return serialActive() && port >= serialBase() && port < serialBase() + sio::UART_REGISTER_COUNT;
  }

  // A GPIO pin (group * 10 + bit) as the board sees it: an output drives its latch (an
  // open-drain output only drives low); an input or an inactive group floats to the pull-up.
  bool pinLevel(uint8_t pin) const;
  bool pinIsOutput(uint8_t pin) const;
  // What drives a pin from outside while it is an input; without a source it reads high.
  void setPinInput(uint8_t pin, bool level);

 private:
  struct State {
    bool configMode = false;
    bool keyPending = false;  // the first enter key has been written
    uint8_t index = 0;
    std::array<uint8_t, 0x30> global{};
    std::array<std::array<uint8_t, 256>, sio::LDN_COUNT> ldn{};
    std::array<uint8_t, sio::SIO_GPIO_GROUP_COUNT> inputs{};  // levels applied from outside
  };

  uint8_t readRegister(uint8_t reg);
  void writeRegister(uint8_t reg, uint8_t value);
  // The data register of a GPIO group reads the latch for outputs and the pin for inputs.
  int gpioGroupOfData(uint8_t ldn, uint8_t reg) const;
  bool pinSplit(uint8_t pin, unsigned& group, unsigned& bit) const;

  Machine& machine_;
  State state_;
  SioWatchdog watchdog_;
  std::vector<uint64_t> inputsLow_;  // knob: pins pulled low from outside
};

}  // namespace board

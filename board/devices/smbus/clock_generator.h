#pragma once
// The external clock generator that supplies the processor's base clock (BCLK), at SMBus
// address 0x69. The frequency is a 16-bit count of 10 kHz units split over two registers; the
// pair takes effect when the high byte is written, so the clock never runs at a half-written
// frequency. The firmware programs it at boot from the BCLK setting.
#include <cstdint>

#include "board/devices/smbus/smbus_bus.h"
#include "board/machine/device.h"
#include "regs/clkgen_regs.h"

namespace board {

class Machine;

class ClockGenerator : public Device, public SmbusDevice {
 public:
  ClockGenerator(Machine& machine, SmbusBus& bus);
  const char* name() const override { return "bclk generator"; }
  void powerOn() override;
  std::string summary() const override;
  bool readByte(uint8_t command, uint8_t& value) override;
  // A frequency outside the generator's range is not acknowledged and the clock keeps running.
  bool writeByte(uint8_t command, uint8_t value) override;

  uint32_t bclkKhz() const { return code_ * clkgen::CLKGEN_UNIT_KHZ; }

  // The firmware's boot path: the BCLK setting counts 10 kHz steps up from 40.00 MHz, the
  // generator's lowest frequency. False (and the clock unchanged) when it is out of range.
  bool applySetting(uint32_t value);

 private:
  bool program(uint16_t code);

  Machine& machine_;
  uint16_t code_ = 10000;
  uint8_t pendingLo_ = 0;
  uint16_t resetCode_ = 10000;  // knob: 100.00 MHz
};

}  // namespace board

/*
 * Holds the running frequency code and a separate pending low byte. A low-byte write only fills
 * the pending byte; the high-byte write joins the two and goes through program(), the range check
 * that the firmware's setting path shares.
 */
#include "board/devices/smbus/clock_generator.h"

#include <cstdio>

#include "board/board.h"
#include "board/machine/machine.h"

namespace board {

using namespace clkgen;

ClockGenerator::ClockGenerator(Machine& machine, SmbusBus& bus) : machine_(machine) {
  machine.knobs().add("bclk.reset_code", resetCode_, "BCLK at power-on in 10 kHz units (10000: 100.00 MHz)",
                      uint16_t(CLKGEN_MIN_CODE), uint16_t(CLKGEN_MAX_CODE));
  bus.attach(CLKGEN_SMBUS_ADDRESS, *this);
  machine.add(*this);
}

void ClockGenerator::powerOn() {
  if (resetCode_ < CLKGEN_MIN_CODE || resetCode_ > CLKGEN_MAX_CODE)
    throw BoardError("bclk.reset_code: " + std::to_string(resetCode_) + " is outside 4000-53800");
  code_ = resetCode_;
  // Seeds the pending byte so that a high-byte write on its own combines with the low byte of the
  // reset frequency.
  pendingLo_ = uint8_t(resetCode_);
}

bool ClockGenerator::readByte(uint8_t command, uint8_t& value) {
  switch (command) {
    // Reads return the running code, so a newly written low byte does not show until the high byte
    // commits it.
    case CLKGEN_BCLK_LO: value = uint8_t(code_); return true;
    case CLKGEN_BCLK_HI: value = uint8_t(code_ >> 8); return true;
    default: return false;
  }
}

bool ClockGenerator::writeByte(uint8_t command, uint8_t value) {
  switch (command) {
    case CLKGEN_BCLK_LO: pendingLo_ = value; return true;
    case CLKGEN_BCLK_HI: return program(uint16_t(value << 8 | pendingLo_));
    default: return false;
  }
}

bool ClockGenerator::program(uint16_t code) {
  if (code < CLKGEN_MIN_CODE || code > CLKGEN_MAX_CODE) {
    char text[64];
    std::snprintf(text, sizeof text, "bclk generator refused %u.%02u MHz", code / 100, code % 100);
    machine_.event(text);
    return false;
  }
  code_ = code;
  return true;
}

bool ClockGenerator::applySetting(uint32_t value) {
  // The range is checked before narrowing to 16 bits, so a large setting cannot wrap into a valid
  // code. Setting 6000 gives code 10000, or 100.00 MHz.
  return value <= uint32_t(CLKGEN_MAX_CODE - CLKGEN_MIN_CODE) && program(uint16_t(CLKGEN_MIN_CODE + value));
}

std::string ClockGenerator::summary() const {
  char text[48];
  std::snprintf(text, sizeof text, "BCLK %u.%02u MHz", bclkKhz() / 1000, bclkKhz() % 1000 / 10);
  return text;
}

}  // namespace board

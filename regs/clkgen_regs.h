#pragma once
// The external clock generator that supplies the processor's base clock (BCLK), on the SMBus at
// 7-bit address 0x69. The frequency is a 16-bit count of 10 kHz units over two registers; the pair
// takes effect when the high byte is written.
#include <cstdint>

namespace clkgen {

constexpr uint8_t CLKGEN_SMBUS_ADDRESS = 0x69;
constexpr uint8_t CLKGEN_BCLK_LO = 0x00;  // frequency, 10 kHz units, low byte (held until the high byte)
constexpr uint8_t CLKGEN_BCLK_HI = 0x01;  // frequency, high byte; writing it applies the pair
constexpr uint32_t CLKGEN_UNIT_KHZ = 10;
constexpr uint16_t CLKGEN_MIN_CODE = 4000, CLKGEN_MAX_CODE = 53800;  // 40.00 to 538.00 MHz

}  // namespace clkgen

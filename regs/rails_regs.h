#pragma once
// The controller of the memory, processor-input and PLL rails on the SMBus (7-bit address 0x10).
// Each rail register holds a sign-and-magnitude offset from the rail's nominal voltage.
#include <cstdint>

namespace rails {

constexpr uint8_t RAILS_SMBUS_ADDRESS = 0x10;

constexpr uint8_t RAILS_VCCIN = 0x01;            // processor input, 1.80 V nominal, 10 mV steps
constexpr uint8_t RAILS_VTT_PLL = 0x02;          // PLL termination, 1.05 V nominal, 10 mV steps
constexpr uint8_t RAILS_VDDQ = 0x03;             // memory, 1.200 V nominal, 5 mV steps
constexpr uint8_t RAILS_OFFSET_BELOW = 1u << 7;  //   set: below nominal
constexpr uint8_t RAILS_OFFSET_STEPS = 0x7F;     //   number of steps

}  // namespace rails

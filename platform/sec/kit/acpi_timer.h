#pragma once
// The chipset's ACPI power-management timer: a 24-bit counter at 3.579545 MHz.
#include <stdint.h>

namespace kit {

constexpr uint16_t ACPI_TIMER_PORT = 0x1808;
constexpr uint32_t ACPI_TIMER_MASK = 0xFFFFFF;

// Time-stamp counter ticks per second, measured over 363 timer ticks (about 101 us); 0 when the
// timer does not count.
uint64_t MeasureTscFrequency();

}  // namespace kit

#include "acpi_timer.h"

#include "io_lib.h"

namespace kit {

namespace {
constexpr uint32_t MEASURE_TICKS = 363;
constexpr uint32_t TICKS_TO_HZ = 9861;  // 3579545 / 363, rounded
// A timer that is not decoded reads all ones and never moves: give up instead of waiting forever.
constexpr uint32_t MAX_POLLS = 10000000;

uint32_t timer() { return IoRead32(ACPI_TIMER_PORT) & ACPI_TIMER_MASK; }
}  // namespace

uint64_t MeasureTscFrequency() {
  uint32_t start = timer();
  uint64_t tsc0 = ReadTsc();
  for (uint32_t polls = 0; ((timer() - start) & ACPI_TIMER_MASK) < MEASURE_TICKS; polls++)
    if (polls == MAX_POLLS) return 0;
  return (ReadTsc() - tsc0) * TICKS_TO_HZ;
}

}  // namespace kit

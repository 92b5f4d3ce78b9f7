/*
 * Turns a periodic job into requests for the global lock: the tick only asks, and the monitor is
 * touched in the callback that runs once the lock is granted. The pass count therefore counts
 * grants, not elapsed periods.
 */
#include "board/firmware/fan_control.h"

#include <algorithm>

#include "board/devices/superio/hw_monitor.h"
#include "board/firmware/global_lock.h"
#include "board/machine/machine.h"

namespace board {

FirmwareFanControl::FirmwareFanControl(Machine& machine, GlobalLockAgent& lock, HwMonitor& monitor)
    : lock_(lock),
      monitor_(monitor),
      job_(machine.clock(), periodMs_, PeriodicJob::Next::BeforeRun, [this] { tick(); }) {
  Knobs& k = machine.knobs();
  k.add("firmware.fan_period_ms", periodMs_,
        "the firmware runs its fan control pass this often, under the ACPI global lock (0: never)");
  k.add("firmware.fan_hold_ms", holdMs_, "how long each fan control pass keeps the global lock", 1u, UINT32_MAX);
  machine.add(*this);
}

std::string FirmwareFanControl::summary() const {
  if (!periodMs_) return "no fan control pass of the firmware's own";
  return "a pass every " + std::to_string(periodMs_) + " ms, holding the global lock " +
         std::to_string(std::max<uint32_t>(holdMs_, 1)) + " ms";
}

void FirmwareFanControl::powerOn() {
  passes_ = 0;
  // The job is started again at each power-on, after the count is back at zero.
  job_.start();
}

// A pass still waiting for the lock, or the lock held for something else, skips this period.
void FirmwareFanControl::tick() {
  // A hold of 0 is raised to 1 ms, the same figure the summary prints.
  lock_.request(std::max<uint32_t>(holdMs_, 1), [this] {
    // Counting inside the callback leaves out periods in which the lock was not obtained.
    ++passes_;
    monitor_.firmwareFanPass();
  });
}

}  // namespace board

#include "board/devices/superio/watchdog.h"

#include "board/machine/machine.h"
#include "regs/superio_regs.h"

namespace board {

using namespace sio;

void SioWatchdog::powerOn() {
  if (event_) machine_.clock().cancel(event_);
  active_ = false;
  routing_ = 0;
  count_ = 0;
  deadline_ = 0;
  event_ = 0;
}

uint64_t SioWatchdog::unitMs() const { return routing_ & WDT_ROUTING_MINUTES ? 60000 : 1000; }

void SioWatchdog::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  rearm();
}

// A change of unit while counting starts the count again in the new unit, as the
// register holds units, not time.
void SioWatchdog::setRouting(uint8_t routing) {
  bool unitChanged = (routing ^ routing_) & WDT_ROUTING_MINUTES;
  routing_ = routing;
  if (unitChanged && running()) {
    count_ = counter();
    rearm();
  }
}

void SioWatchdog::load(uint8_t count) {
  count_ = count;
  rearm();
}

uint8_t SioWatchdog::counter() {
  if (!running()) return count_;
  uint64_t now = machine_.clock().now();
  uint64_t left = deadline_ > now ? deadline_ - now : 0;
  return uint8_t((left + unitMs() - 1) / unitMs());
}

void SioWatchdog::rearm() {
  if (event_) machine_.clock().cancel(event_);
  event_ = 0;
  deadline_ = 0;
  if (!active_ || count_ == 0) return;
  deadline_ = machine_.clock().now() + count_ * unitMs();
  event_ = machine_.clock().schedule(deadline_, [this] { expire(); });
}

void SioWatchdog::expire() {
  event_ = 0;
  deadline_ = 0;
  count_ = 0;
  ++expiries_;
  if (routing_ & WDT_ROUTING_RESET) {
    ++resets_;
    machine_.event("reset: watchdog");
    // The reset takes the controller's watchdog back to its reset state.
    active_ = false;
    routing_ = 0;
    if (onReset_) onReset_();
  } else {
    machine_.event("watchdog: timeout, reset not routed");
  }
}

}  // namespace board

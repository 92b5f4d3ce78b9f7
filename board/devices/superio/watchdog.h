#pragma once
// The controller's watchdog timer (WDT1): once active with a nonzero count it counts down on the
// board's clock, one unit per second or minute, and on reaching zero asserts the board reset when
// its output is routed there. Writing the count reloads it; a count of 0 or clearing the
// activate bit stops it.
#include <cstdint>
#include <functional>

#include "board/machine/clock.h"

namespace board {

class Machine;

class SioWatchdog {
 public:
  explicit SioWatchdog(Machine& machine) : machine_(machine) {}
  void powerOn();

  // Register side, driven by the configuration space.
  void setActive(bool active);
  void setRouting(uint8_t routing);
  void load(uint8_t count);
  uint8_t counter();  // units left, rounded up

  // Called after the reset event, for the devices a board reset starts again.
  void setResetHandler(std::function<void()> handler) { onReset_ = std::move(handler); }

  bool active() const { return active_; }
  uint8_t routing() const { return routing_; }
  bool running() const { return deadline_ != 0; }
  uint32_t expiries() const { return expiries_; }
  uint32_t resets() const { return resets_; }

 private:
  uint64_t unitMs() const;
  void rearm();
  void expire();

  Machine& machine_;
  bool active_ = false;
  uint8_t routing_ = 0;
  uint8_t count_ = 0;      // as loaded
  uint64_t deadline_ = 0;  // 0: not counting
  Clock::EventId event_ = 0;
  uint32_t expiries_ = 0;
  uint32_t resets_ = 0;
  std::function<void()> onReset_;
};

}  // namespace board

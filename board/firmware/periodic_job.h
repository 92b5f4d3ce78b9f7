#pragma once
// A job the firmware's SMM code runs on a period of the board's clock from power-on, while its
// period knob is not 0. The knob is read again at every period.
#include <cstdint>
#include <functional>
#include <utility>

#include "board/machine/clock.h"

namespace board {

class PeriodicJob {
 public:
  // Whether the next period is set before or after a run: events that a run schedules for the
  // same time as the next period come after it or before it.
  enum class Next { BeforeRun, AfterRun };

  PeriodicJob(Clock& clock, const uint32_t& periodMs, Next next, std::function<void()> run)
      : clock_(clock), periodMs_(periodMs), next_(next), run_(std::move(run)) {}

  // The first period from now; a period still pending is dropped.
  void start() {
    if (event_) clock_.cancel(event_);
    event_ = 0;
    schedule();
  }

 private:
  void schedule() {
    if (periodMs_) event_ = clock_.after(periodMs_, [this] { period(); });
  }
  void period() {
    event_ = 0;
    if (next_ == Next::BeforeRun) schedule();
    run_();
    if (next_ == Next::AfterRun) schedule();
  }

  Clock& clock_;
  const uint32_t& periodMs_;
  Next next_;
  std::function<void()> run_;
  Clock::EventId event_ = 0;
};

}  // namespace board

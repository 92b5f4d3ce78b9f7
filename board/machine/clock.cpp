/*
 * Keeps a millisecond time and runs scheduled actions as it passes their due times. now() and
 * advance() first catch up with the host when that is the source, and runUntil() does the actual
 * moving and firing.
 */
#include "board/machine/clock.h"

#include <chrono>

namespace board {

Clock::Clock(Source source) : source_(source) { hostStart_ = hostMs(); }

uint64_t Clock::hostMs() const {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t Clock::now() {
  catchUp();
  return now_;
}

void Clock::catchUp() {
  if (source_ != Source::Host) return;
  uint64_t host = hostMs() - hostStart_;
  if (host > now_) runUntil(host);
}

void Clock::advance(uint64_t ms) {
  catchUp();
  runUntil(now_ + ms);
  if (source_ == Source::Host) hostStart_ -= ms;  // the jump stays ahead of host time
}

void Clock::runUntil(uint64_t target) {
  while (!events_.empty() && events_.begin()->first <= target) {
    auto it = events_.begin();
    // An overdue event must not turn time back: one scheduled for 50 when now_ is 80 runs at 80.
    if (it->first > now_) now_ = it->first;
    auto action = std::move(it->second.second);
    // Erased before the call, so the action can schedule or cancel events without invalidating an
    // iterator still in use.
    events_.erase(it);
    action();
  }
  if (target > now_) now_ = target;
}

Clock::EventId Clock::schedule(uint64_t atMs, std::function<void()> action) {
  EventId id = nextId_++;
  events_.emplace(atMs, std::make_pair(id, std::move(action)));
  return id;
}

void Clock::cancel(EventId id) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->second.first == id) {
      events_.erase(it);
      return;
    }
  }
}

}  // namespace board

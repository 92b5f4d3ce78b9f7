#pragma once
// The board's time in milliseconds since power-on. Natively it is virtual: it moves only when a
// waiter sleeps or polls the tick counter, so waits cost no real time. In a Windows build the
// libraries sleep on the real kernel32, and the clock follows the host's time instead.
#include <cstdint>
#include <functional>
#include <map>

namespace board {

class Clock {
 public:
  enum class Source { Virtual, Host };
  using EventId = uint64_t;

  explicit Clock(Source source = Source::Virtual);

  Source source() const { return source_; }
  uint64_t now();
  // Moves time forward, running every event that falls due at its own time, in order.
  void advance(uint64_t ms);
  // With the host source: brings the board up to the host's time.
  void catchUp();

  EventId schedule(uint64_t atMs, std::function<void()> action);
  EventId after(uint64_t delayMs, std::function<void()> action) { return schedule(now() + delayMs, std::move(action)); }
  void cancel(EventId id);
  size_t pending() const { return events_.size(); }

 private:
  void runUntil(uint64_t target);
  uint64_t hostMs() const;

  Source source_;
  uint64_t now_ = 0;
  uint64_t hostStart_ = 0;
  uint64_t nextId_ = 1;
  // Ordered by due time, then by the order they were scheduled in.
  std::multimap<uint64_t, std::pair<EventId, std::function<void()>>> events_;
};

}  // namespace board

#pragma once
// Things the board does that a person would notice: a POST code on the display, a reset, a
// refused request. Tests read them as they read the access log.
#include <cstdint>
#include <string>
#include <vector>

namespace board {

struct BoardEvent {
  uint64_t timeMs;
  std::string text;
};

class EventLog {
 public:
  void record(uint64_t timeMs, std::string text) { events_.push_back({timeMs, std::move(text)}); }
  const std::vector<BoardEvent>& entries() const { return events_; }
  bool contains(const std::string& text) const {
    for (const auto& e : events_)
      if (e.text == text) return true;
    return false;
  }
  void clear() { events_.clear(); }

 private:
  std::vector<BoardEvent> events_;
};

}  // namespace board

#include "progress.h"

#include <cmath>

namespace update_tool {

using Clock = std::chrono::steady_clock;

std::string MinutesSeconds(double seconds) {
  long s = seconds < 0 ? 0 : std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

void Progress::Start(uint32_t total) {
  total_ = total;
  shown_ = -1;
  width_ = 0;
  started_ = drawn_ = Clock::now();
}

void Progress::Step(uint32_t left, const std::string& phase) {
  if (!total_) return;
  uint32_t done = left > total_ ? 0 : total_ - left;
  int percent = int(uint64_t(done) * 100 / total_);
  if (!terminal_) {
    // One line per tenth, naming the phase it was reached in.
    if (percent / 10 > shown_ / 10 || shown_ < 0) Draw(percent - percent % 10, phase, done);
    return;
  }
  // A redraw when the percentage changes, else at most every 100 ms: a terminal is slow to write
  // to (a Windows console especially), and the phase changes with nearly every block.
  Clock::time_point now = Clock::now();
  if (percent == shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
  Draw(percent, phase, done);
}

void Progress::Draw(int percent, const std::string& phase, uint32_t done) {
  shown_ = percent;
  drawn_ = Clock::now();
  double seconds = std::chrono::duration<double>(drawn_ - started_).count();
  double rate = seconds > 0 ? done * 4.0 / seconds : 0;  // KB/s: the library counts 4 KB blocks
  // The first blocks say little of the rest (the checks before the writes take their time): no
  // estimate until a second has passed and a twentieth of the work is done.
  bool estimable = rate > 0 && seconds >= 1 && done * 20 >= total_;
  std::string left = done >= total_ ? "0:00 left"
                     : estimable    ? MinutesSeconds((total_ - done) * 4.0 / rate) + " left"
                                    : "--:-- left";
  if (!terminal_) {
    std::fprintf(out_, "update: %3d%%  %-28s %7.0f KB/s  %s\n", percent, phase.c_str(), rate, left.c_str());
  } else {
    // At most 79 columns: a console wraps a longer line, and the carriage return then goes back
    // to the start of the wrapped part only.
    constexpr int WIDTH = 16, PHASE = 30;
    char line[160];
    int full = percent * WIDTH / 100;
    std::string bar = std::string(size_t(full), '#') + std::string(size_t(WIDTH - full), '.');
    int n = std::snprintf(line, sizeof line, "[%s] %3d%%  %-*.*s %6.0f KB/s  %s", bar.c_str(), percent, PHASE, PHASE,
                          phase.c_str(), rate, left.c_str());
    // Spaces over what a longer frame before left on the line.
    std::fprintf(out_, "\r%s%*s", line, width_ > n ? width_ - n : 0, "");
    width_ = n;
  }
  std::fflush(out_);
}

void Progress::Finish(bool complete) {
  if (!total_ || shown_ < 0) return;
  // The last frame names the end; a plain line at 100 % is there already when it was reached.
  if (complete && (terminal_ || shown_ != 100)) Draw(100, "done", total_);
  if (terminal_) std::fputc('\n', out_);
  total_ = 0;
}

}  // namespace update_tool

#pragma once
// The update's progress on standard error: on a terminal one line redrawn in place, with the
// phase, the rate and the time left; elsewhere a plain line at every 10 %.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace update_tool {

class Progress {
 public:
  Progress(FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
  // The library's total, in 4 KB blocks.
  void Start(uint32_t total);
  // `left`: what the library's counter says now; `phase`: what the last flash request did.
  void Step(uint32_t left, const std::string& phase);
  void Finish(bool complete);

 private:
  void Draw(int percent, const std::string& phase, uint32_t done);

  FILE* out_;
  bool terminal_;
  uint32_t total_ = 0;
  int shown_ = -1;
  int width_ = 0;  // of the frame on the terminal
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_;
};

// "1:05" for 65 seconds.
std::string MinutesSeconds(double seconds);

}  // namespace update_tool

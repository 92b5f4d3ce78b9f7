// The knob parser as users reach it: a board file, then a zero byte, then a BOARD_SET text.
// Whatever the text, the board starts or stops with a BoardError; a board that starts takes
// back every knob's value as shown, as `board knobs` prints it for a board file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "board/board.h"

namespace {

const std::string& boardFilePath() {
  static const std::string path = "/tmp/knobs_fuzz." + std::to_string(getpid()) + ".board";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t zero = text.find('\0');
  std::string file = text.substr(0, zero), set = zero == std::string::npos ? "" : text.substr(zero + 1);
  std::ofstream(boardFilePath(), std::ios::binary | std::ios::trunc) << file;
  setenv("BOARD_SET", set.c_str(), 1);
  board::BoardOptions options = board::BoardOptions::fromEnvironment(board::Clock::Source::Virtual);
  options.boardFile = boardFilePath();
  // Files the knobs name are the fuzzer's guesses; the flash stays off them.
  options.settings.push_back("flash.erased=true");
  options.settings.push_back("flash.rom_image=");
  try {
    board::Board b(options);
    board::Knobs& knobs = b.machine().knobs();
    for (const auto& k : knobs.list())
      if (!knobs.set(k.name, k.value).empty()) std::abort();
  } catch (const board::BoardError&) {
  } catch (const board::StateError&) {
  }
  return 0;
}

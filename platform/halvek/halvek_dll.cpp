// Halvek.dll: the board lives inside the driver library, built from the environment when the
// library is loaded. A board file that cannot be read stops the load with its message.
#include <windows.h>

#include <cstdio>
#include <memory>

#include "halvek_board.h"

namespace halvek {

namespace {
std::unique_ptr<board::Board> own;
}  // namespace

board::Board& environmentBoard() { return *own; }

}  // namespace halvek

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  try {
    halvek::own = std::make_unique<board::Board>(board::BoardOptions::fromEnvironment(board::Clock::Source::Host));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "board: %s\n", e.what());
    std::fflush(stderr);
    return FALSE;
  }
  return TRUE;
}

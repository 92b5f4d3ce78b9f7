// Native builds: the board the stand-in drives belongs to the test, or is built on first use.
#include <memory>

#include "halvek_board.h"

namespace halvek {

namespace {
std::unique_ptr<board::Board> own;
}  // namespace

board::Board& environmentBoard() {
  if (!own) own = std::make_unique<board::Board>(board::BoardOptions::fromEnvironment(board::Clock::Source::Virtual));
  return *own;
}

}  // namespace halvek

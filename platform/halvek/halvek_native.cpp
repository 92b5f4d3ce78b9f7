// Native builds: the board the stand-in drives belongs to the test, or is built on first use.
#include <memory>

#include "halvek_board.h"

namespace halvek {

namespace {
board::Board* attached = nullptr;
std::unique_ptr<board::Board> own;
}  // namespace

void attach(board::Board& b) { attached = &b; }
void detach() { attached = nullptr; }

board::Board& board() {
  if (attached) return *attached;
  if (!own) own = std::make_unique<board::Board>(board::BoardOptions::fromEnvironment(board::Clock::Source::Virtual));
  return *own;
}

}  // namespace halvek

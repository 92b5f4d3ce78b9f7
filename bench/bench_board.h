#pragma once
// The board a benchmark measures: a fresh one on the virtual clock with the environment's
// settings, reached through the Halvek stand-in for as long as the program runs.
#include "board/board.h"
#include "halvek_board.h"

namespace bench {

struct BenchBoard {
  board::Board board{board::BoardOptions::fromEnvironment(board::Clock::Source::Virtual)};

  BenchBoard() { halvek::attach(board); }
  ~BenchBoard() { halvek::detach(); }
  board::AccessLog& log() { return board.machine().log(); }
};

}  // namespace bench

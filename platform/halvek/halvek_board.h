#pragma once
// Which board the driver stand-in drives. In a native program a test attaches its own board;
// otherwise the first call builds one from the environment (BOARD_FILE, BOARD_SET,
// BOARD_STATE_DIR, BOARD_ACCESS_LOG).
#include "board/board.h"

namespace halvek {

void attach(board::Board& board);
void detach();
// The attached board, else the one built from the environment.
board::Board& board();
// The board built from the environment: by the DLL when it loads, natively on first use.
board::Board& environmentBoard();

}  // namespace halvek

#pragma once
// What a board made with the options stops with: the error's text, empty when it starts. Any
// other error goes on to fail the test.
#include <string>

#include "board/board.h"

template <typename Error = board::BoardError>
std::string boardErrorOf(const board::BoardOptions& options) {
  try {
    board::Board b(options);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

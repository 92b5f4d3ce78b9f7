#pragma once
// A board whose flash holds a ROM image of the test's choice (the current firmware by default),
// the library's process state forgotten, and the capsules and images the build leaves in ROM_DIR.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path);
const Bytes& RomFile(const char* name);  // cached: "board.rom", "board-newer.cap", ...
uint32_t Le32(const uint8_t* at);
// Offset of the first `text` in `image` from `from`, or -1.
int64_t Find(const Bytes& image, const char* text, size_t from = 0, size_t to = SIZE_MAX);

struct TamarackTest : ::testing::Test {
  // The flash holds `rom` (the current firmware when empty); settings are board knobs.
  void Boot(const Bytes& rom = {}, std::vector<std::string> settings = {});
  void SetUp() override;
  void TearDown() override;

  board::Board& board() { return *b; }
  void Mark() { mark = b->machine().log().mark(); }
  std::vector<board::Access> Of(board::AccessKind kind) { return b->machine().log().of(kind, mark); }
  // SMIs raised since the mark with this value (all when value < 0).
  std::vector<board::Access> Smis(int value = -1);
  const uint8_t* Flash() { return b->flash().contents(); }
  Bytes Capsule(const char* name = "board-newer.cap") { return RomFile(name); }

  std::unique_ptr<board::Board> b;
  std::string romPath;
  size_t mark = 0;
};

#include <gtest/gtest.h>

#include "temp_path.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "board/board.h"

using namespace board;

namespace {

std::string writeFile(const std::string& name, const std::string& text) {
  // Per process: the native32 and native64 runs of this test write their files at the same time.
  std::string path = testTempPath(name);
  std::ofstream(path) << text;
  return path;
}

std::string errorOf(const BoardOptions& options) {
  try {
    Board b(options);
  } catch (const BoardError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(BoardFile, SetsKnobsWithCommentsAndBlankLines) {
  std::string path = writeFile("good.board",
                               "# a board without integrated graphics\n"
                               "\n"
                               "igd.present = false   # disabled in setup\n"
                               "cpu.efficient_cores=0x0\n"
                               "memory.fail_map_at = 0xE0000, 0x7F000000\n");
  Board b({.boardFile = path});
  EXPECT_FALSE(b.hostBridge().igdPresent());
  EXPECT_EQ(b.machine().cpu().efficientCores(), 0u);
  uint32_t h;
  EXPECT_EQ(b.machine().map(0x7F000000, 4, h), nullptr);
  std::remove(path.c_str());
}

TEST(BoardFile, BadLinesStopWithTheirLineNamed) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"igd.present = true\nigd.presnt = false\n", ":2: unknown key 'igd.presnt'"},
      {"cpu.efficient_cores = eight\n", ":1: 'eight' is not a number for cpu.efficient_cores"},
      {"\n\ncpu.efficient_cores = 0x100000000\n", ":3: '0x100000000' is out of range for cpu.efficient_cores"},
      {"igd.present = maybe\n", ":1: 'maybe' is not true or false for igd.present"},
      {"igd.present\n", ":1: expected 'key = value'"},
      {"memory.fail_map_at = 1,,2\n", ":1: '' is not a number for memory.fail_map_at"},
  };
  for (const auto& c : cases) {
    std::string path = writeFile("bad.board", c.text);
    EXPECT_EQ(errorOf({.boardFile = path}), path + c.error) << c.text;
    std::remove(path.c_str());
  }
  EXPECT_EQ(errorOf({.boardFile = "/nonexistent/x.board"}), "/nonexistent/x.board: cannot read board file");
  EXPECT_EQ(errorOf({.settings = {"host.tick_cost_ms=-1"}}),
            "setting 'host.tick_cost_ms=-1': '-1' is not a number for host.tick_cost_ms");
}

TEST(BoardFile, EnvironmentSettingsAreSplitOnSemicolons) {
  setenv("BOARD_SET", "igd.present=false;cpu.efficient_cores=2", 1);
  BoardOptions o = BoardOptions::fromEnvironment(Clock::Source::Virtual);
  unsetenv("BOARD_SET");
  EXPECT_EQ(o.settings, (std::vector<std::string>{"igd.present=false", "cpu.efficient_cores=2"}));
}

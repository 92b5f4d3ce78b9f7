/*
 * Checks how a board takes its knobs from a board file, from single settings and from the
 * environment. Good input is judged by the board it produces. Bad input must stop the board from
 * being made, and the whole error text is compared, including the file and line or the setting it
 * came from.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "board/board.h"
#include "board_error.h"
#include "temp_path.h"

using namespace board;

namespace {

std::string writeFile(const std::string& name, const std::string& text) {
  // Per process: the native32 and native64 runs of this test write their files at the same time.
  std::string path = testTempPath(name);
  // The unnamed stream is closed at the end of this statement, so the text is in the file before a
  // board reads it.
  std::ofstream(path) << text;
  return path;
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
  // This is the second address in the list, so the test also shows that the list is read past its
  // comma.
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
      {"\n\ncpu.efficient_cores = 0x100000000\n", ":3: '0x100000000' is outside 0..32 for cpu.efficient_cores"},
      {"igd.present = maybe\n", ":1: 'maybe' is not true or false for igd.present"},
      {"igd.present\n", ":1: expected 'key = value'"},
      {"memory.fail_map_at = 1,,2\n", ":1: '' is not a number for memory.fail_map_at"},
  };
  for (const auto& c : cases) {
    std::string path = writeFile("bad.board", c.text);
    EXPECT_EQ(boardErrorOf({.boardFile = path}), path + c.error) << c.text;
    std::remove(path.c_str());
  }
  EXPECT_EQ(boardErrorOf({.boardFile = "/nonexistent/x.board"}), "/nonexistent/x.board: cannot read board file");
  // A setting has no file or line, so the error quotes the setting itself.
  EXPECT_EQ(boardErrorOf({.settings = {"host.tick_cost_ms=-1"}}),
            "setting 'host.tick_cost_ms=-1': '-1' is outside 1..60000 for host.tick_cost_ms");
}

TEST(BoardFile, KnobsOutsideTheirRangeAreRefusedByName) {
  // The cases sit on the edges of the ranges: 16 performance cores are taken and 0 refused, 100
  // percent load is taken and 101 refused. The 64-bit knob takes sixteen F digits, while one more
  // than that no longer counts as a number.
  struct Case {
    const char* setting;
    const char* error;  // empty: taken
  } cases[] = {
      {"cpu.performance_cores=0", "'0' is outside 1..16 for cpu.performance_cores"},
      {"cpu.performance_cores=16", ""},
      {"hwm.load_percent=101", "'101' is outside 0..100 for hwm.load_percent"},
      {"hwm.load_percent=100", ""},
      {"host.tick_cost_ms=0", "'0' is outside 1..60000 for host.tick_cost_ms"},
      {"hwm.ambient_c=-101", "'-101' is outside -100..150 for hwm.ambient_c"},
      {"hwm.ambient_c=-100", ""},
      {"cpu.oc_bins=8", "'8' is outside 0..7 for cpu.oc_bins"},
      {"flash.spi_clock_mhz=0", "'0' is outside 1..133 for flash.spi_clock_mhz"},
      {"cpu.turbo_ratio_limit=0xFFFFFFFFFFFFFFFF", ""},
      {"cpu.turbo_ratio_limit=0x10000000000000000", "'0x10000000000000000' is not a number for cpu.turbo_ratio_limit"},
      {"memory.fail_map_nth=-1", "'-1' is outside 0..0xFFFFFFFF for memory.fail_map_nth"},
      {"smbus.nack=0x2D,0x80", "'0x80' is outside 0..127,... for smbus.nack"},
  };
  for (const auto& c : cases) {
    std::string error = boardErrorOf({.settings = {c.setting, "flash.erased=true"}});
    // An empty expectation means that the board must start, since boardErrorOf returns an empty
    // text then.
    EXPECT_EQ(error, *c.error ? "setting '" + std::string(c.setting) + "': " + c.error : "") << c.setting;
  }
  // Every number knob shows the range it takes.
  Board b({.settings = {"flash.erased=true"}});
  for (const auto& k : b.machine().knobs().list()) EXPECT_FALSE(k.range.empty()) << k.name;
}

TEST(BoardFile, EnvironmentSettingsAreSplitOnSemicolons) {
  setenv("BOARD_SET", "igd.present=false;cpu.efficient_cores=2", 1);
  BoardOptions o = BoardOptions::fromEnvironment(Clock::Source::Virtual);
  // Removed before the check, so that the variable does not reach later tests in this process.
  unsetenv("BOARD_SET");
  // The settings keep the order they had in the variable.
  EXPECT_EQ(o.settings, (std::vector<std::string>{"igd.present=false", "cpu.efficient_cores=2"}));
}

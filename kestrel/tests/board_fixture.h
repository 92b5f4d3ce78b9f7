/*
 * Builds a fresh simulated board for each test, attaches the driver to it and gives the test the
 * board's access log from a movable mark onward. SetUp attaches before it takes the mark, so
 * traffic from attaching stays out of a test's counts. TearDown looks for open mappings while the
 * driver is still attached, then detaches it.
 */
#pragma once
// A board with scenario knobs, attached to the driver, and the access log since the test began.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "halvek_board.h"
#include "win32/trace_sink.h"

struct BoardTest : ::testing::Test {
  explicit BoardTest(std::vector<std::string> settings = {}) : b({.settings = std::move(settings)}) {}
  board::Board b;
  // Position in the access log where a test's view starts; Remark moves it forward to drop the
  // traffic of a test's own preparation.
  size_t mark = 0;

  void SetUp() override {
    halvek::attach(b);
    win32::clearTrace();
    mark = b.machine().log().mark();
  }
  void TearDown() override {
    EXPECT_EQ(b.machine().openMappings(), 0u) << "a mapping outlived its operation";
    halvek::detach();
  }
  void Remark() { mark = b.machine().log().mark(); }
  std::vector<board::Access> Log() { return b.machine().log().since(mark); }
  std::vector<board::Access> Log(board::AccessKind kind) { return b.machine().log().of(kind, mark); }
  // Port reads and writes since the mark.
  std::vector<board::Access> Ports() {
    std::vector<board::Access> out;
    for (const board::Access& a : Log())
      if (a.kind == board::AccessKind::PortRead || a.kind == board::AccessKind::PortWrite) out.push_back(a);
    return out;
  }
  static board::Access In(uint16_t port, uint8_t value) { return {board::AccessKind::PortRead, port, 1, value, {}}; }
  static board::Access Out(uint16_t port, uint8_t value) { return {board::AccessKind::PortWrite, port, 1, value, {}}; }
};

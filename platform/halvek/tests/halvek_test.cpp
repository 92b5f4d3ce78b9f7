// The Halvek contract natively, over a board the test owns.
#include "halvek.h"

#include <gtest/gtest.h>

#include <cstring>

#include "halvek_board.h"

using namespace board;

namespace {

struct HalvekTest : ::testing::Test {
  Board b;
  void SetUp() override { halvek::attach(b); }
  void TearDown() override { halvek::detach(); }
};

}  // namespace

TEST_F(HalvekTest, EachCallIsOneLoggedAccess) {
  size_t mark = b.machine().log().mark();
  uint32_t v;
  GetPortVal(0x80, &v, 1);
  SetPortVal(0x80, 0x1234, 1);
  HALVEK_HANDLE h;
  uint8_t* p = MapPhysToLin(0xE0000, 0x20000, &h);
  UnmapPhysicalMemory(h, p);
  uint64_t msr;
  Halvek_ReadMSR(cpu::MSR_PLATFORM_INFO, &msr);
  auto log = b.machine().log().since(mark);
  std::vector<AccessKind> kinds;
  kinds.reserve(log.size());
  for (const auto& a : log) kinds.push_back(a.kind);
  EXPECT_EQ(kinds, (std::vector<AccessKind>{AccessKind::PortRead, AccessKind::PortWrite, AccessKind::Map,
                                            AccessKind::Unmap, AccessKind::MsrRead}));
  EXPECT_EQ(log[1].value, 0x34u);  // a byte write carries the low byte only
  EXPECT_EQ(b.postPort().codes().back(), 0x34);
}

TEST_F(HalvekTest, BadArgumentsFailWithoutTouchingTheBoard) {
  size_t mark = b.machine().log().mark();
  uint32_t v;
  EXPECT_FALSE(GetPortVal(0x80, nullptr, 1));
  EXPECT_FALSE(GetPortVal(0x80, &v, 3));
  EXPECT_FALSE(SetPortValReg(0xB2, 0, 1, nullptr));
  EXPECT_FALSE(Halvek_ReadMSR(0xCE, nullptr));
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u);
  HALVEK_HANDLE h = reinterpret_cast<HALVEK_HANDLE>(1);
  EXPECT_EQ(MapPhysToLin(0x1000, 0, &h), nullptr);
  EXPECT_EQ(h, nullptr);
}

TEST_F(HalvekTest, WhatTheBoardThrowsBecomesAFailedCall) {
  // A device whose storage cannot be written throws inside the board; the caller sees a failed
  // call and the board says why.
  b.machine().cpu().onMsrWrite(0x999, [](uint64_t) { throw std::runtime_error("disk full"); });
  b.machine().cpu().defineMsr(0x999, 0);
  uint64_t v = 1;
  EXPECT_EQ(Halvek_WriteMSR(0x999, &v), 0u);
  EXPECT_TRUE(b.machine().events().contains("driver call failed: disk full"));
}

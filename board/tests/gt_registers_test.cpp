/*
 * Checks the graphics frequency registers through page mappings, as a driver client reaches them.
 * A byte stored in the request register is clamped to the part's ratio range, and the tests
 * compare what reads back, what the device object holds and what the access log recorded. Each
 * case builds its own board, so no request carries over.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "regs/gt_regs.h"

using namespace board;
using namespace cpu;

namespace {
// One byte through a one-page mapping, as the library's memory helpers reach a register.
uint8_t memReadByte(Machine& m, uint64_t address) {
  uint32_t h = 0;
  uint8_t* page = m.map(address & ~0xFFFull, 0x1000, h);
  // A gtest ASSERT needs a void function, so a failed mapping is recorded here and the read yields
  // 0.
  EXPECT_NE(page, nullptr);
  uint8_t v = page ? page[address & 0xFFF] : 0;
  m.unmap(h, page);
  return v;
}

void memWriteByte(Machine& m, uint64_t address, uint8_t value) {
  uint32_t h = 0;
  uint8_t* page = m.map(address & ~0xFFFull, 0x1000, h);
  // ASSERT leaves only this helper; the calling test runs on.
  ASSERT_NE(page, nullptr);
  page[address & 0xFFF] = value;
  m.unmap(h, page);
}
}  // namespace

TEST(GtRegisters, CapabilityAndRequestReadThroughAMapping) {
  Board b;
  Machine& m = b.machine();
  EXPECT_EQ(memReadByte(m, GT_RP_STATE_CAP), 30);
  EXPECT_EQ(m.memory().read(GT_RP_STATE_CAP, 4), 30u | 6u << RP_STATE_CAP_RP1_SHIFT | 2u << RP_STATE_CAP_RPN_SHIFT);
  EXPECT_EQ(memReadByte(m, GT_RP_STATE_LIMITS), RP_STATE_NO_REQUEST);
  memWriteByte(m, GT_RP_STATE_LIMITS, 20);
  memWriteByte(m, GT_RP_STATE_LIMITS, RP_STATE_NO_REQUEST);  // withdraws the request
  EXPECT_EQ(b.gtRegisters().request(), RP_STATE_NO_REQUEST);
}

TEST(GtRegisters, RequestIsStoredWithTheWidthOfTheStoreAndClamped) {
  // With the default settings 200 comes back as 60 and 1 as 2, the lowest ratio in the capability
  // register.
  struct Case {
    const char* setting;
    uint8_t written;
    uint8_t readBack;
  } cases[] = {
      {"", 20, 20},
      {"", 200, 60},
      {"", 1, 2},
      {"cpu.oc_bins=0", 45, 30},  // a locked part runs graphics no faster than its fused ratio
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " " << int(c.written));
    BoardOptions o;
    if (*c.setting) o.settings.push_back(c.setting);
    Board b(o);
    Machine& m = b.machine();
    // Marked after the board is built, so the comparison sees this store alone.
    size_t mark = m.log().mark();
    memWriteByte(m, GT_RP_STATE_LIMITS, c.written);
    // The log keeps the byte as the program stored it, before clamping: 200 here, though the
    // register then reads 60.
    EXPECT_EQ(m.log().of(AccessKind::MmioWrite, mark),
              (std::vector<Access>{{AccessKind::MmioWrite, GT_RP_STATE_LIMITS, 1, c.written, {}}}));
    EXPECT_EQ(memReadByte(m, GT_RP_STATE_LIMITS), c.readBack);
    EXPECT_EQ(b.gtRegisters().request(), c.readBack);
  }
}

TEST(GtRegisters, WithoutIntegratedGraphicsTheRegistersReadZero) {
  Board b({.settings = {"igd.present=false"}});
  Machine& m = b.machine();
  // The page still maps without graphics, but the stored 20 is dropped.
  memWriteByte(m, GT_RP_STATE_LIMITS, 20);
  EXPECT_EQ(memReadByte(m, GT_RP_STATE_LIMITS), 0);
  EXPECT_EQ(memReadByte(m, GT_RP_STATE_CAP), 0);
}

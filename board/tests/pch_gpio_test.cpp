/*
 * Exercises the GPIO pad model by storing to a pad's configuration bytes in memory and checking
 * the level it drives, what its RX bit reads back, and what watchers and board rails make of it.
 * Two helpers switch a pad's direction with read-modify-write byte stores. Most tests build a
 * whole board, while the power-on test uses a bare machine so that it can register watchers before
 * power comes up.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "board/board.h"
#include "board/tests/superio_bus.h"

using namespace board;
using namespace board::test;
using namespace pch;

namespace {
// The pad operations as software performs them: byte accesses through one-operation mappings.
void padSetOutput(Machine& m, uint32_t pad, bool high) {
  // Direction lives in byte 1, where bit 0 turns the transmitter off and bit 1 the receiver; the
  // level is bit 0 of byte 0. Direction goes first, so between the two stores the pad already
  // drives its old level.
  uint64_t a = padAddress(pad);
  uint8_t b1 = memReadByte(m, a + 1);
  memWriteByte(m, a + 1, uint8_t((b1 & ~1u) | 2u));
  uint8_t b0 = memReadByte(m, a);
  memWriteByte(m, a, uint8_t(high ? b0 | 1u : b0 & ~1u));
}
// Leaves the TX level bit in byte 0 alone, so a pad that was driving high keeps that bit while it
// is an input.
void padSetInput(Machine& m, uint32_t pad) {
  uint64_t a = padAddress(pad);
  uint8_t b1 = memReadByte(m, a + 1);
  memWriteByte(m, a + 1, uint8_t((b1 | 1u) & ~2u));
}
}  // namespace

TEST(PchGpio, PadsSitAtTheirCommunityAndGroupOffsetsWithResetAsInputs) {
  Board b;
  Machine& m = b.machine();
  // The low half of the pad number is the index, at 16 bytes a pad: 0x0890 + 13 * 16 = 0x0960
  // inside port 0x6B.
  EXPECT_EQ(padAddress(0x080B000D), 0xE0000000u + (0x6Bu << 16) + 0x0890 + 13 * 16);
  for (uint32_t pad : {0x08000013u, 0x08110015u, 0x00130000u + 13}) {
    EXPECT_TRUE(b.pchGpio().exists(pad)) << std::hex << pad;
    // Mask 0x303 keeps the two level bits and the two buffer-off bits.
    EXPECT_EQ(m.memory().read(padAddress(pad), 4) & 0x303, PAD_CFG_DW0_GPIOTXDIS) << std::hex << pad;
  }
  // Past the last pad of a community, and outside the communities, nothing answers.
  EXPECT_FALSE(b.pchGpio().exists(0x00020000u + 12));
  EXPECT_EQ(m.memory().read(sbregAddress(0x6E, 0x0C70 + 8 * 16), 4), 0xFFFFFFFFu);
  EXPECT_EQ(m.memory().read(sbregAddress(0x6F, 0x0700), 4), 0xFFFFFFFFu);
}

TEST(PchGpio, OutputDrivesTheLevelTheObserverSeesAndRxFollowsThePad) {
  Board b;
  Machine& m = b.machine();
  PchGpio& gpio = b.pchGpio();
  std::vector<bool> seen;
  gpio.watchOutput(0x08000014, [&](uint32_t pad, bool high) {
    EXPECT_EQ(pad, 0x08000014u);
    seen.push_back(high);
  });
  size_t mark = m.log().mark();
  padSetOutput(m, 0x08000014, true);
  // Two loads and two stores, each through its own mapping.
  EXPECT_EQ(m.log().count(AccessKind::Map, mark), 4u);
  EXPECT_EQ(m.log().count(AccessKind::MmioWrite, mark), 2u);  // one byte store each
  EXPECT_TRUE(gpio.drivesHigh(0x08000014));
  EXPECT_EQ(gpio.dw0(0x08000014) & 0x303, PAD_CFG_DW0_GPIORXDIS | PAD_CFG_DW0_GPIOTXSTATE);
  padSetOutput(m, 0x08000014, true);  // no change, no news
  // The watcher hears a fall here because the transmitter goes off, although the TX bit stays set.
  padSetInput(m, 0x08000014);
  EXPECT_FALSE(gpio.drivesHigh(0x08000014));
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  // With both buffers on the pad reads back what it drives; software cannot write RX state.
  m.memory().write(padAddress(0x08000015), 2, 0x0003);
  EXPECT_EQ(gpio.dw0(0x08000015) & 0x303, 0x003u);
  // Asks for RX high with TX low, and RX still reads low.
  m.memory().write(padAddress(0x08000015), 2, 0x0002);
  EXPECT_EQ(gpio.dw0(0x08000015) & 0x303, 0x000u);
}

TEST(PchGpio, InputsSeeTheirSourceOrTheKnob) {
  Board b({.settings = {"pch_gpio.inputs_high=0x08000013", "pch_gpio.outputs_high=0x08110015"}});
  PchGpio& gpio = b.pchGpio();
  EXPECT_EQ(gpio.dw0(0x08000013) & 0x303, PAD_CFG_DW0_GPIOTXDIS | PAD_CFG_DW0_GPIORXSTATE);
  EXPECT_EQ(gpio.dw0(0x08000014) & 0x303, PAD_CFG_DW0_GPIOTXDIS);
  EXPECT_TRUE(gpio.drivesHigh(0x08110015));
  // An input buffer that is off sees nothing.
  b.machine().memory().write(padAddress(0x08000013) + 1, 1, 0x03);
  EXPECT_EQ(gpio.dw0(0x08000013) & 0x303, 0x300u);
}

TEST(PchGpio, WatchersLearnTheLevelPadsComeUpWith) {
  Machine m;
  PchGpio gpio(m);
  std::vector<std::pair<uint32_t, bool>> seen;
  // Both pads report once at power-on, the low one too, so a watcher need not assume a starting
  // level.
  for (uint32_t pad : {0x08110015u, 0x08000013u})
    gpio.watchOutput(pad, [&](uint32_t p, bool high) { seen.push_back({p, high}); });
  ASSERT_EQ(m.knobs().set("pch_gpio.outputs_high", "0x08110015"), "");
  m.powerOn();
  // Sorted because the order of the reports is not part of the contract.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, bool>>{{0x08000013u, false}, {0x08110015u, true}}));
}

TEST(PchGpio, BoardRailsRiseWhileTheirPadDrivesHigh) {
  Board b;
  Machine& m = b.machine();
  EXPECT_EQ(b.boardRails().millivolts(BoardRails::Rail::Cpu1v8Small), 1800u);
  padSetOutput(m, 0x08000014, true);
  EXPECT_EQ(b.boardRails().millivolts(BoardRails::Rail::Cpu1v8Small), 1900u);
  padSetOutput(m, 0x08000014, false);
  EXPECT_EQ(b.boardRails().millivolts(BoardRails::Rail::Cpu1v8Small), 1800u);
  // A pad that powers up high must raise its rail without a software write.
  Board on({.settings = {"pch_gpio.outputs_high=0x08110015"}});
  EXPECT_EQ(on.boardRails().millivolts(BoardRails::Rail::Pch1v8Primary), 1900u);
}

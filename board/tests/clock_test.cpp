/*
 * Checks that the clock runs callbacks in time order as it advances, and that its two sources
 * treat passing host time differently.
 */
#include "board/machine/clock.h"

#include <gtest/gtest.h>

using board::Clock;

TEST(Clock, AdvanceRunsDueEventsInOrderAtTheirOwnTime) {
  Clock c;
  std::vector<std::pair<int, uint64_t>> ran;
  c.schedule(30, [&] { ran.push_back({3, c.now()}); });
  c.schedule(10, [&] {
    ran.push_back({1, c.now()});
    c.after(5, [&] { ran.push_back({2, c.now()}); });  // scheduled from inside an event
  });
  auto cancelled = c.schedule(20, [&] { ran.push_back({9, c.now()}); });
  c.cancel(cancelled);
  // From 0 to 25: the event at 10 runs and schedules one for 10 + 5 = 15, still within this
  // advance; 30 stays pending.
  c.advance(25);
  EXPECT_EQ(ran, (std::vector<std::pair<int, uint64_t>>{{1, 10}, {2, 15}}));
  EXPECT_EQ(c.now(), 25u);
  c.advance(5);
  EXPECT_EQ(ran.back(), (std::pair<int, uint64_t>{3, 30}));
  EXPECT_EQ(c.pending(), 0u);
}

TEST(Clock, VirtualTimeStandsStillUntilAdvanced) {
  Clock c;
  EXPECT_EQ(c.now(), 0u);
  EXPECT_EQ(c.now(), 0u);
  c.advance(3000);
  EXPECT_EQ(c.now(), 3000u);
}

TEST(Clock, HostSourceFollowsHostTimeAndKeepsAdvances) {
  Clock c(Clock::Source::Host);
  uint64_t start = c.now();
  c.advance(10000);
  EXPECT_GE(c.now(), start + 10000);
  // The margin of 50000 absorbs host time passing between the two readings.
  EXPECT_LT(c.now(), start + 60000);
}

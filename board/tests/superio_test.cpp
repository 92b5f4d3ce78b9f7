/*
 * Exercises a board's Super I/O controller through its ports and compares the result with what the
 * device object, event list and access log report. The tests cover the configuration gate,
 * register sharing, GPIO levels and the watchdog. Each test builds its own Board, so no register
 * or timer carries over from another. Watchdog time is moved by advancing the machine's clock,
 * which lets the tests check the last millisecond before an expiry.
 */
#include <gtest/gtest.h>

#include "board/board.h"
#include "board/tests/superio_bus.h"

using namespace board;
using namespace board::test;
using namespace sio;

TEST(SuperIo, ConfigurationSpaceOpensOnlyWithTwoEnterKeysInARowAndClosesOnExit) {
  Board b;
  Machine& m = b.machine();
  SuperIo& s = b.superIo();
  // Uses the ports directly because sioRead would open the space itself and hide whether it was
  // closed.
  auto readCr28 = [&] {
    m.portWrite(SIO_INDEX, 1, CR_FAN_CTRL_CFG);
    return m.portRead(SIO_DATA, 1);
  };
  EXPECT_EQ(readCr28(), 0xFFu);  // closed: the data port answers nothing
  m.portWrite(SIO_INDEX, 1, SIO_ENTER_KEY);
  m.portWrite(SIO_INDEX, 1, 0x55);  // a stray byte between the keys
  m.portWrite(SIO_INDEX, 1, SIO_ENTER_KEY);
  // The stray byte ended the run, so the key after it counts as a first key again.
  EXPECT_FALSE(s.configMode());
  m.portWrite(SIO_DATA, 1, 0x00);  // ignored while closed
  // Together with the key before the data write this makes two in a row: a write to the data port
  // doesn't break the run.
  m.portWrite(SIO_INDEX, 1, SIO_ENTER_KEY);
  EXPECT_TRUE(s.configMode());
  EXPECT_EQ(readCr28(), FAN_CTRL_CFG_UPDATE);
  sioExit(m);
  EXPECT_FALSE(s.configMode());
  EXPECT_EQ(readCr28(), 0xFFu);
  // The device object shows the register even while the ports are closed, and its value has
  // outlasted the exit.
  EXPECT_EQ(s.global(CR_FAN_CTRL_CFG), FAN_CTRL_CFG_UPDATE);
}

TEST(SuperIo, LogicalDevicesHaveTheirOwnRegistersAndGlobalsAreSharedByAll) {
  Board b;
  Machine& m = b.machine();
  // The same register number gets different values in two devices, so shared storage would make
  // the first read return 0x34.
  sioWrite(m, LDN_GPIO_6_9, 0xF4, 0x12);
  sioWrite(m, LDN_GPIO_2_5, 0xF4, 0x34);
  EXPECT_EQ(sioRead(m, LDN_GPIO_6_9, 0xF4), 0x12);
  EXPECT_EQ(sioRead(m, LDN_GPIO_2_5, 0xF4), 0x34);
  // A global register below CR30 is the same whatever device the sequence selected.
  sioWrite(m, LDN_ACPI, CR_MULTI_FUNC_2C, 0x5A);
  EXPECT_EQ(sioRead(m, LDN_GPIO_6_9, CR_MULTI_FUNC_2C), 0x5A);
  EXPECT_EQ(sioRead(m, LDN_WDT1_GPIO_0_1, CR_LDN), LDN_WDT1_GPIO_0_1);
  // Each sequence is five port writes and one read, in this order.
  size_t mark = m.log().mark();
  // The mark is taken just before, so the writes above don't enter the comparison.
  sioRead(m, LDN_ACPI, CR_FAN_EQ_ENABLE);
  std::vector<Access> seen = m.log().since(mark);
  std::vector<std::pair<uint64_t, uint64_t>> writes;
  for (const Access& a : seen)
    if (a.kind == AccessKind::PortWrite) writes.push_back({a.address, a.value});
  EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, uint64_t>>{{SIO_INDEX, 0x87},
                                                                {SIO_INDEX, 0x87},
                                                                {SIO_INDEX, CR_LDN},
                                                                {SIO_DATA, LDN_ACPI},
                                                                {SIO_INDEX, CR_FAN_EQ_ENABLE},
                                                                {SIO_INDEX, 0xAA}}));
  EXPECT_EQ(m.log().count(AccessKind::PortRead, mark), 1u);
}

TEST(SuperIo, GpioPinsDriveTheirLatchOnlyWhenOutputAndActive) {
  Board b;
  Machine& m = b.machine();
  SuperIo& s = b.superIo();
  // Reset: every pin an input floating high on the board's pull-ups.
  for (uint8_t pin : {0, 17, 26, 50, 52, 97}) {
    EXPECT_TRUE(s.pinLevel(pin)) << int(pin);
    EXPECT_FALSE(s.pinIsOutput(pin)) << int(pin);
  }
  // Pin 27 is given level false as an input to show that the level has no effect there: it still
  // reads high from the pull-up.
  struct Case {
    uint8_t pin;
    bool input, level;
  } cases[] = {{52, false, true}, {50, false, false}, {27, true, false}, {6, false, false}, {93, false, true}};
  for (const Case& c : cases) {
    sioGpioConfig(m, c.pin, c.input, c.level);
    const SioGpioGroup& g = SIO_GPIO_GROUPS[c.pin / 10];
    unsigned bit = c.pin % 10;
    EXPECT_EQ(s.pinIsOutput(c.pin), !c.input) << int(c.pin);
    EXPECT_EQ(s.pinLevel(c.pin), c.input ? true : c.level) << int(c.pin);
    EXPECT_EQ(sioRead(m, LDN_GPIO_PP_OD, g.driveTypeReg) >> bit & 1, 0) << int(c.pin);
    EXPECT_EQ(sioRead(m, g.ldn, CR_ACTIVATE) & g.activateMask, g.activateMask) << int(c.pin);
    // The data register is expected to return the level at the pin, for inputs as well as outputs.
    EXPECT_EQ(sioRead(m, g.ldn, g.dataReg) >> bit & 1, s.pinLevel(c.pin) ? 1 : 0) << int(c.pin);
  }
  // An input reads what drives it from outside.
  s.setPinInput(27, false);
  // The setting pulls the pin low from the start on a separate board, without a call to
  // setPinInput.
  EXPECT_FALSE(Board({.settings = {"superio.inputs_low=27"}}).superIo().pinLevel(27));
  // Bit 7 is pin 27, which the call above pulled low on the first board.
  EXPECT_EQ(sioRead(m, LDN_GPIO_2_5, 0xE1) >> 7 & 1, 0);
  // An open-drain output only pulls low; its high is the pull-up, so an outside low wins.
  sioWriteBit(m, LDN_GPIO_PP_OD, SIO_GPIO_GROUPS[5].driveTypeReg, 2, true);
  // The loop left pin 52 driving high. Now that it is open-drain, the outside low decides the
  // level.
  s.setPinInput(52, false);
  EXPECT_FALSE(s.pinLevel(52));
  // Deactivating the group releases its outputs.
  sioWrite(m, LDN_GPIO_2_5, CR_ACTIVATE, 0);
  // Pin 50 was driven low by the loop, so its return to high shows the pull-up taking over.
  EXPECT_FALSE(s.pinIsOutput(50));
  EXPECT_TRUE(s.pinLevel(50));
}

namespace {
// The watchdog programmed as the setup item does it: routing, activate, count.
void armWatchdog(Machine& m, uint8_t count) {
  // The mask 0xE7 clears bits 3 and 4 and keeps the others; the reset routing is then set only for
  // a nonzero count.
  uint8_t routing = sioRead(m, LDN_ACPI, CR_WDT_ROUTING) & 0xE7;
  if (count) routing |= WDT_ROUTING_RESET;
  sioWrite(m, LDN_ACPI, CR_WDT_ROUTING, routing);
  uint8_t act = sioRead(m, LDN_WDT1_GPIO_0_1, CR_ACTIVATE);
  sioWrite(m, LDN_WDT1_GPIO_0_1, CR_ACTIVATE, count ? act | WDT1_ACTIVATE : act & ~WDT1_ACTIVATE);
  // The count comes last, so routing and activation are already in place when it starts. A count
  // of 0 stops the watchdog.
  sioWrite(m, LDN_WDT1_GPIO_0_1, CR_WDT1_COUNTER, count);
}
}  // namespace

TEST(SioWatchdog, ArmedCountsDownOnTheClockAndResetsTheBoardWhenItExpires) {
  Board b;
  Machine& m = b.machine();
  unsigned handled = 0;
  b.superIo().watchdog().setResetHandler([&] { ++handled; });
  armWatchdog(m, 5);
  EXPECT_EQ(sioRead(m, LDN_WDT1_GPIO_0_1, CR_WDT1_COUNTER), 5);
  // Half way through 5 seconds, 2.5 are left, which the counter shows as 3.
  m.clock().advance(2500);
  EXPECT_EQ(sioRead(m, LDN_WDT1_GPIO_0_1, CR_WDT1_COUNTER), 3);  // units left, rounded up
  EXPECT_FALSE(m.events().contains("reset: watchdog"));
  // This brings the time to 4999 ms, one short of the expiry.
  m.clock().advance(2499);
  EXPECT_FALSE(m.events().contains("reset: watchdog"));
  m.clock().advance(1);
  EXPECT_TRUE(m.events().contains("reset: watchdog"));
  EXPECT_EQ(m.events().entries().back().timeMs, 5000u);
  EXPECT_EQ(b.superIo().watchdog().resets(), 1u);
  EXPECT_EQ(handled, 1u);
  // The reset leaves the watchdog stopped and unrouted.
  EXPECT_EQ(sioRead(m, LDN_WDT1_GPIO_0_1, CR_ACTIVATE) & WDT1_ACTIVATE, 0);
  EXPECT_EQ(sioRead(m, LDN_ACPI, CR_WDT_ROUTING) & WDT_ROUTING_RESET, 0);
  EXPECT_EQ(sioRead(m, LDN_WDT1_GPIO_0_1, CR_WDT1_COUNTER), 0);
  // A further minute must bring no second reset, since the first one stopped the count.
  m.clock().advance(60000);
  EXPECT_EQ(b.superIo().watchdog().resets(), 1u);
}

TEST(SioWatchdog, ReloadRestartsTheCountAndStoppingEndsIt) {
  Board b;
  Machine& m = b.machine();
  armWatchdog(m, 4);
  m.clock().advance(3000);
  // The first count would end at 4000 ms. Reloading at 3000 moves that to 7000, so the next
  // advance stops at 6999.
  sioWrite(m, LDN_WDT1_GPIO_0_1, CR_WDT1_COUNTER, 4);  // reload
  m.clock().advance(3999);
  EXPECT_EQ(b.superIo().watchdog().resets(), 0u);
  m.clock().advance(1);
  EXPECT_EQ(b.superIo().watchdog().resets(), 1u);

  // Stopped by the item's value 0, and by clearing the activate bit alone.
  armWatchdog(m, 3);
  m.clock().advance(1000);
  armWatchdog(m, 0);
  EXPECT_FALSE(b.superIo().watchdog().running());
  armWatchdog(m, 3);
  sioWrite(m, LDN_WDT1_GPIO_0_1, CR_ACTIVATE, 0);
  // Ten minutes are far beyond the 3 seconds that were armed, so the total stays at the one reset
  // from the reload part.
  m.clock().advance(600000);
  EXPECT_EQ(b.superIo().watchdog().resets(), 1u);
  // Stopping must also take the expiry off the clock, not just ignore it when it comes due.
  EXPECT_EQ(m.clock().pending(), 0u);
}

TEST(SioWatchdog, MinuteUnitsAndAnUnroutedTimeoutThatOnlyReports) {
  Board b;
  Machine& m = b.machine();
  // Written directly because armWatchdog has no way to ask for minutes. The unit is set before the
  // count, and 2 minutes end at 120000 ms.
  sioWrite(m, LDN_ACPI, CR_WDT_ROUTING, WDT_ROUTING_RESET | WDT_ROUTING_MINUTES);
  sioWrite(m, LDN_WDT1_GPIO_0_1, CR_ACTIVATE, WDT1_ACTIVATE);
  sioWrite(m, LDN_WDT1_GPIO_0_1, CR_WDT1_COUNTER, 2);
  m.clock().advance(119999);
  EXPECT_EQ(b.superIo().watchdog().resets(), 0u);
  m.clock().advance(1);
  EXPECT_EQ(b.superIo().watchdog().resets(), 1u);

  // Routing is not set again after the reset, so this count runs in seconds and its expiry is
  // reported without resetting the board: two expiries, still one reset.
  sioWrite(m, LDN_WDT1_GPIO_0_1, CR_ACTIVATE, WDT1_ACTIVATE);
  sioWrite(m, LDN_WDT1_GPIO_0_1, CR_WDT1_COUNTER, 1);
  m.clock().advance(1000);
  EXPECT_TRUE(m.events().contains("watchdog: timeout, reset not routed"));
  EXPECT_EQ(b.superIo().watchdog().expiries(), 2u);
  EXPECT_EQ(b.superIo().watchdog().resets(), 1u);
}

/*
 * Checks a bare Machine and a whole Board from the outside: accesses go in through the port, MSR,
 * CPUID and SMI calls, and the tests look at the returned value, the access log and the event
 * list. A Recorder stands in as a device, so a test can see which calls were routed to it and in
 * what form. Tests that read the log take a mark first and look at entries since it, because
 * entries made before the mark would upset their counts.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "board/board.h"

using namespace board;

namespace {

// A port device and a memory device that remember what reached them.
struct Recorder : IoDevice, MmioDevice {
  // Numbers are written in decimal, so port 0x604 with width 1 shows as "in 1540/1". Memory reads
  // leave no entry here.
  std::vector<std::string> seen;
  // Returns the same 32-bit pattern for every width, which lets a test see that the machine does
  // the cutting: width 1 must yield 0x78.
  uint32_t ioRead(uint16_t port, unsigned width) override {
    seen.push_back("in " + std::to_string(port) + "/" + std::to_string(width));
    return 0x12345678;
  }
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override {
    seen.push_back("out " + std::to_string(port) + "/" + std::to_string(width) + "=" + std::to_string(value));
  }
  uint32_t mmioRead(uint64_t offset, unsigned) override { return uint32_t(offset) | 0xA0000000; }
  void mmioWrite(uint64_t offset, unsigned width, uint32_t value) override {
    seen.push_back("mmio " + std::to_string(offset) + "/" + std::to_string(width) + "=" + std::to_string(value));
  }
};

}  // namespace

TEST(Machine, RoutesPortsToTheClaimingDeviceAndUnclaimedReadAllOnes) {
  Machine m;
  Recorder r;
  m.io().claim(0x600, 8, r, "recorder");
  EXPECT_EQ(m.portRead(0x604, 1), 0x78u);  // the device's value, cut to the width
  // The value is cut before the device sees it: 0x1FF at width 1 arrives as 0xFF, or 255. Port
  // 0x607 is the last of the eight claimed.
  m.portWrite(0x607, 1, 0x1FF);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"in 1540/1", "out 1543/1=255"}));
  EXPECT_EQ(m.portRead(0x608, 1), 0xFFu);
  // Covers 0x5FE and 0x5FF, so it ends just below the claim, as 0x608 starts just above it.
  EXPECT_EQ(m.portRead(0x5FE, 2), 0xFFFFu);
  EXPECT_EQ(m.portRead(0x1234, 4), 0xFFFFFFFFu);
}

TEST(Machine, RefusesOverlappingClaims) {
  Machine m;
  Recorder a, b;
  m.io().claim(0x600, 8, a, "a");
  // Sharing one port, 0x607, is enough for a refusal; the new claim need not lie inside the old
  // one.
  EXPECT_THROW(m.io().claim(0x607, 2, b, "b"), std::logic_error);
  m.memory().addMmio(0xD0000000, 0x1000, a, "a");
  EXPECT_THROW(m.memory().addMmio(0xD0000800, 0x1000, b, "b"), std::logic_error);
}

TEST(Machine, AccessLogKeepsOrderKindsAndValues) {
  Machine m;
  m.powerOn();
  // Taken after power-on, so the five entries expected below are just the five accesses made here.
  size_t mark = m.log().mark();
  m.portWrite(0x80, 1, 0x55);
  (void)m.portRead(0x61, 1);
  uint64_t v = 0;
  EXPECT_TRUE(m.readMsr(cpu::MSR_PLATFORM_INFO, v));
  EXPECT_TRUE(m.writeMsr(cpu::IA32_MISC_ENABLE, 0x1));
  (void)m.cpuid(1, 0);
  auto log = m.log().since(mark);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], (Access{AccessKind::PortWrite, 0x80, 1, 0x55, {}}));
  EXPECT_EQ(log[1], (Access{AccessKind::PortRead, 0x61, 1, 0xFF, {}}));
  EXPECT_EQ(log[2], (Access{AccessKind::MsrRead, cpu::MSR_PLATFORM_INFO, 8, v, {}}));
  EXPECT_EQ(log[3].kind, AccessKind::MsrWrite);
  EXPECT_EQ(log[4], (Access{AccessKind::Cpuid, 1, 4, 0, {}}));
  EXPECT_EQ(m.log().count(AccessKind::PortRead, mark), 1u);
}

// A bounded log holds only the latest entries, while marks keep counting every one and the mirror
// file still receives them all; a program's own board is bounded.
TEST(Machine, BoundedAccessLogKeepsTheLatestAndMirrorsEverything) {
  std::string mirror = ::testing::TempDir() + "bounded_access_log.txt";
  // Lines left by an earlier run would spoil the count of 101 at the end.
  std::remove(mirror.c_str());
  Machine m;
  m.powerOn();
  m.log().keepLast(4);
  ASSERT_TRUE(m.log().mirrorTo(mirror));
  size_t start = m.log().mark();
  for (uint32_t i = 0; i < 100; ++i) m.portWrite(0x80, 1, i);
  EXPECT_EQ(m.log().mark(), start + 100);
  // Allows twice the four entries asked for, so the log need not trim on each access.
  EXPECT_LE(m.log().entries().size(), 8u);
  auto last = m.log().since(m.log().mark() - 3);
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0], (Access{AccessKind::PortWrite, 0x80, 1, 97, {}}));
  EXPECT_EQ(last[2].value, 99u);
  EXPECT_EQ(m.log().count(AccessKind::PortWrite, m.log().mark() - 2), 2u);
  // Keeping nothing still moves the mark and feeds the mirror, hence start + 101 and 101 lines:
  // 100 writes and this read.
  m.log().keepLast(0);
  (void)m.portRead(0x61, 1);
  EXPECT_TRUE(m.log().entries().empty());
  EXPECT_EQ(m.log().mark(), start + 101);
  std::ifstream lines(mirror);
  size_t mirrored = 0;
  for (std::string line; std::getline(lines, line);) mirrored += AccessLog::parse(line).has_value();
  EXPECT_EQ(mirrored, 101u);

  Board program(BoardOptions::fromEnvironment(Clock::Source::Virtual));
  for (uint32_t i = 0; i < 20000; ++i) program.machine().portWrite(0x80, 1, i & 0xFF);
  EXPECT_LT(program.machine().log().entries().size(), 10000u);
}

TEST(Machine, AccessLogLinesRoundTrip) {
  Access smi{AccessKind::Smi, 0xB2, 1, 0xEF, {0, 0x7F001000, 0, 0, 0x40000000, 0, 0}};
  Access map{AccessKind::Map, 0xC0000000, 0x1000, 3, {}};
  for (const Access& a : {smi, map}) {
    auto parsed = AccessLog::parse(AccessLog::format(a));
    ASSERT_TRUE(parsed) << AccessLog::format(a);
    EXPECT_EQ(*parsed, a);
  }
  // A word that names no access kind gives an empty result.
  EXPECT_FALSE(AccessLog::parse("jump 0x1 1 0x0"));
}

TEST(Machine, UndefinedMsrFailsLikeAFaultAndWritesRespectTheMask) {
  Machine m;
  m.powerOn();
  // Starts non-zero so that the failed read can be seen to clear it.
  uint64_t v = 7;
  EXPECT_FALSE(m.readMsr(0xDEAD, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(m.writeMsr(0xDEAD, 1));
  // Start value 0xF0, writable bits 0x0F: writing 0xAB changes the low four bits alone, giving
  // 0xF0 | 0x0B = 0xFB.
  m.cpu().defineMsr(0x999, 0xF0, 0x0F);
  EXPECT_TRUE(m.writeMsr(0x999, 0xAB));
  EXPECT_EQ(m.cpu().msr(0x999), 0xFBu);
}

TEST(Machine, SmiRunsItsHandlerBeforeThePortWriteReturns) {
  Board b;
  Machine& m = b.machine();
  std::vector<SmiContext> served;
  m.smi().on(0x90, [&](const SmiContext& c) {
    served.push_back(c);
    m.memory().write(FIRMWARE_RESERVED_BASE, 4, 0xC0DE);
  });
  uint32_t regs[7] = {0, 0x1111, 0x2222, 0, 0x5555, 0, 0};
  size_t mark = m.log().mark();
  m.portWrite(APM_CNT, 1, 0x90, regs);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].value, 0x90);
  EXPECT_EQ(served[0].registers[1], 0x1111u);
  EXPECT_EQ(served[0].registers[4], 0x5555u);
  EXPECT_EQ(m.memory().read(FIRMWARE_RESERVED_BASE, 4), 0xC0DEu);
  auto log = m.log().since(mark);
  // The port write is logged ahead of the SMI it raises, and the handler's own memory write adds
  // no entry.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, AccessKind::PortWrite);
  EXPECT_EQ(log[1], (Access{AccessKind::Smi, APM_CNT, 1, 0x90, {0, 0x1111, 0x2222, 0, 0x5555, 0, 0}}));

  // A plain port write carries no register image; a value nobody serves is seen as an event.
  m.portWrite(APM_CNT, 1, 0x90);
  // The registers passed with the first write must not linger into this one.
  EXPECT_EQ(served.back().registers, (std::array<uint32_t, 7>{}));
  m.portWrite(APM_CNT, 1, 0x42);
  EXPECT_TRUE(m.events().contains("SMI 66 not handled"));
}

TEST(Processor, HybridCoresFollowTheKnob) {
  for (uint32_t efficient : {8u, 0u}) {
    Board b({.settings = {"cpu.efficient_cores=" + std::to_string(efficient)}});
    auto leaf7 = b.machine().cpuid(cpu::CPUID_STRUCTURED_FEATURES, 0);
    EXPECT_EQ((leaf7[3] & cpu::CPUID7_EDX_HYBRID) != 0, efficient != 0);
    auto vendor = b.machine().cpuid(cpu::CPUID_VENDOR, 0);
    // EBX holds the first four letters with the lowest byte first, so 0x47 is the G.
    EXPECT_EQ(vendor[1], 0x756E6547u);  // "Genu"
  }
}

/*
 * Checks the processor's ratio registers through MSR reads and writes and the CPUID bits that
 * depend on them. Settings decide what the part reports at reset, and a write is then clamped,
 * masked, dropped or refused according to those limits. Each test builds its own board, so a
 * register changed in one does not reach another, except where two boards share a state directory
 * on purpose.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "board/board.h"
#include "temp_path.h"

using namespace board;
using namespace cpu;

namespace {
// A refused read is a non-fatal failure, so the test carries on with the value left in v, which
// starts at 0. Where a refusal is expected, call readMsr directly.
uint64_t rdmsr(Machine& m, uint32_t index) {
  uint64_t v = 0;
  EXPECT_TRUE(m.readMsr(index, v)) << std::hex << index;
  return v;
}
}  // namespace

TEST(RatioRegisters, ResetValuesDescribeAnUnlockedHybridPart) {
  Board b;
  Machine& m = b.machine();
  uint64_t info = rdmsr(m, MSR_PLATFORM_INFO);
  EXPECT_EQ((info >> PLATFORM_INFO_MAX_NON_TURBO_RATIO_SHIFT) & 0xFF, 36u);
  EXPECT_TRUE(info & PLATFORM_INFO_PRG_TURBO_RATIO_EN);
  uint64_t flex = rdmsr(m, MSR_FLEX_RATIO);
  EXPECT_EQ((flex & FLEX_RATIO_OC_BINS_MASK) >> FLEX_RATIO_OC_BINS_SHIFT, OC_BINS_UNLIMITED);
  EXPECT_EQ(flex & (FLEX_RATIO_MASK | FLEX_RATIO_OC_LOCK), 0u);
  EXPECT_FALSE(rdmsr(m, IA32_MISC_ENABLE) & MISC_ENABLE_TURBO_DISABLE);
  // Each byte pairs with the same byte of the core-count register below: 1 core allows 0x34 = 52,
  // and 8 cores allow 0x31 = 49.
  EXPECT_EQ(rdmsr(m, MSR_TURBO_RATIO_LIMIT), 0x3131323233333434u);
  EXPECT_EQ(rdmsr(m, MSR_TURBO_RATIO_LIMIT_CORES), 0x0807060504030201u);
  EXPECT_EQ(rdmsr(m, MSR_SECONDARY_TURBO_RATIO_LIMIT), 0x2727272727272727u);
  // The low byte is the highest ring ratio, 0x28 = 40, and the high byte the lowest, 8.
  EXPECT_EQ(rdmsr(m, MSR_RING_RATIO_LIMIT), 0x0828u);
  EXPECT_TRUE(m.cpuid(CPUID_THERMAL_POWER, 0)[0] & CPUID6_EAX_TURBO);
  EXPECT_TRUE(m.cpuid(CPUID_STRUCTURED_FEATURES, 0)[3] & CPUID7_EDX_HYBRID);
}

TEST(RatioRegisters, KnobsShapeWhatThePartReports) {
  Board b({.settings = {"cpu.oc_bins=3", "cpu.oc_locked=true", "cpu.turbo_disabled=true",
                        "cpu.turbo_ratio_programmable=false", "cpu.flex_ratio=30"}});
  Machine& m = b.machine();
  EXPECT_FALSE(rdmsr(m, MSR_PLATFORM_INFO) & PLATFORM_INFO_PRG_TURBO_RATIO_EN);
  uint64_t flex = rdmsr(m, MSR_FLEX_RATIO);
  EXPECT_EQ((flex & FLEX_RATIO_OC_BINS_MASK) >> FLEX_RATIO_OC_BINS_SHIFT, 3u);
  EXPECT_TRUE(flex & FLEX_RATIO_OC_LOCK);
  EXPECT_EQ((flex & FLEX_RATIO_MASK) >> FLEX_RATIO_SHIFT, 30u);
  EXPECT_TRUE(rdmsr(m, IA32_MISC_ENABLE) & MISC_ENABLE_TURBO_DISABLE);
  EXPECT_FALSE(m.cpuid(CPUID_THERMAL_POWER, 0)[0] & CPUID6_EAX_TURBO);
  // Without programmable limits the write is dropped.
  EXPECT_TRUE(m.writeMsr(MSR_TURBO_RATIO_LIMIT, 0x2020202020202020));
  EXPECT_EQ(rdmsr(m, MSR_TURBO_RATIO_LIMIT), 0x3131323233333434u);
}

// Ratios are clamped byte by byte. With unlimited bins the ceiling is 85, so 0x60 and 0xFF both
// become 0x55 while zero bytes stay 0. With 2 bins, 0x37 = 55 falls to 52 + 2 = 54 = 0x36. In the
// flex register the ratio field 0xFF falls to the base ratio 36 = 0x24, and the bins field keeps
// its fused value whatever is written.
TEST(RatioRegisters, WritesReadBackWhatThePartTakes) {
  struct Case {
    const char* what;
    const char* setting;
    uint32_t index;
    uint64_t written;
    uint64_t readBack;
  } cases[] = {
      {"turbo ratios within the ceiling", "", MSR_TURBO_RATIO_LIMIT, 0x3C3C3C3C3E3E4040, 0x3C3C3C3C3E3E4040},
      {"turbo ratios above 85", "", MSR_TURBO_RATIO_LIMIT, 0x00000000000060FF, 0x0000000000005555},
      {"turbo ratios above fused plus bins", "cpu.oc_bins=2", MSR_TURBO_RATIO_LIMIT, 0x3030303030303737,
       0x3030303030303636},
      {"efficient ratios above fused plus bins", "cpu.oc_bins=1", MSR_SECONDARY_TURBO_RATIO_LIMIT, 0x2A2A2A2A2A2A2A2A,
       0x2828282828282828},
      {"ring ratio 8 both ways", "", MSR_RING_RATIO_LIMIT, 0x0808, 0x0808},
      {"ring ratios below the lowest", "", MSR_RING_RATIO_LIMIT, 0, 0x0808},
      {"ring ratio above the ceiling, other bits dropped", "", MSR_RING_RATIO_LIMIT, 0xFFFF7F7F, 0x5555},
      {"ring ratio of a locked part", "cpu.oc_bins=0", MSR_RING_RATIO_LIMIT, 0x3030, 0x2828},
      {"flex ratio up to the base ratio", "", MSR_FLEX_RATIO, 0x1FF00 | FLEX_RATIO_OC_BINS_MASK,
       0x12400 | (7ull << 17)},
      {"flex ratio, bins fused", "cpu.oc_bins=2", MSR_FLEX_RATIO, 0x11C00, 0x11C00 | (2ull << 17)},
      {"misc enable as written", "", IA32_MISC_ENABLE, 0x850088, 0x850088},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardOptions o;
    // An empty setting means a board with the defaults.
    if (*c.setting) o.settings.push_back(c.setting);
    Board b(o);
    EXPECT_TRUE(b.machine().writeMsr(c.index, c.written));
    EXPECT_EQ(rdmsr(b.machine(), c.index), c.readBack);
    // The stored value must match the one read, so the limits are applied when writing rather than
    // hidden when reading.
    EXPECT_EQ(b.machine().cpu().msr(c.index), c.readBack);
  }
}

TEST(RatioRegisters, ReadOnlyRegistersFaultOnWrite) {
  Board b;
  Machine& m = b.machine();
  uint64_t info = rdmsr(m, MSR_PLATFORM_INFO);
  EXPECT_FALSE(m.writeMsr(MSR_PLATFORM_INFO, 0));
  EXPECT_FALSE(m.writeMsr(MSR_TURBO_RATIO_LIMIT_CORES, 0));
  EXPECT_EQ(rdmsr(m, MSR_PLATFORM_INFO), info);
}

TEST(RatioRegisters, TurboDisableBitHidesTurboFromCpuid) {
  Board b;
  Machine& m = b.machine();
  uint64_t misc = rdmsr(m, IA32_MISC_ENABLE);
  // CPUID follows the bit at once in both directions, with no reset between. Writing back the
  // saved value keeps the register's other bits as they were.
  m.writeMsr(IA32_MISC_ENABLE, misc | MISC_ENABLE_TURBO_DISABLE);
  EXPECT_FALSE(m.cpuid(CPUID_THERMAL_POWER, 0)[0] & CPUID6_EAX_TURBO);
  m.writeMsr(IA32_MISC_ENABLE, misc);
  EXPECT_TRUE(m.cpuid(CPUID_THERMAL_POWER, 0)[0] & CPUID6_EAX_TURBO);
}

TEST(RatioRegisters, PartWithoutEfficientCoresHasNoSecondaryLimits) {
  Board b({.settings = {"cpu.efficient_cores=0"}});
  Machine& m = b.machine();
  // The rdmsr helper would count the expected refusal as a failure, hence the direct call.
  uint64_t v = 1;
  EXPECT_FALSE(m.readMsr(MSR_SECONDARY_TURBO_RATIO_LIMIT, v));
  EXPECT_FALSE(m.cpuid(CPUID_STRUCTURED_FEATURES, 0)[3] & CPUID7_EDX_HYBRID);
  EXPECT_EQ(m.cpuid(CPUID_HYBRID_INFO, 0)[0], 0u);
}

TEST(RatioRegisters, WrittenRatiosPersistInTheStateDirectory) {
  std::string dir = testTempPath("ratio-state");
  // Values left by an earlier run would otherwise be loaded into the first board.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    // The inner scope ends this board before the next is made, so the second can learn the ratios
    // only from the directory.
    Board b({.stateDirectory = dir});
    // Only the lowest byte differs from reset: 0x40 = 64 instead of 52.
    b.machine().writeMsr(MSR_TURBO_RATIO_LIMIT, 0x3131323233333440);
    b.machine().writeMsr(MSR_RING_RATIO_LIMIT, 0x2D2D);
  }
  Board again({.stateDirectory = dir});
  EXPECT_EQ(rdmsr(again.machine(), MSR_TURBO_RATIO_LIMIT), 0x3131323233333440u);
  EXPECT_EQ(rdmsr(again.machine(), MSR_RING_RATIO_LIMIT), 0x2D2Du);
}

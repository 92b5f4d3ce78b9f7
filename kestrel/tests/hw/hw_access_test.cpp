// The hardware helpers against what the board's driver saw: the access log's entries in order.
#include <cpuid.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/devices/cmos.h"
#include "board/devices/pci/pci_regs.h"
#include "halvek_board.h"
#include "kestrel/hw/io.h"
#include "kestrel/hw/memory.h"
#include "kestrel/hw/pci.h"
#include "kestrel/tests/board_fixture.h"
#include "regs/cpu_regs.h"
#include "win32/trace_sink.h"

using namespace board;
using namespace kestrel;

// The library's register names and the board's must not disagree.
static_assert(kestrel::PCIE_WINDOW_BASE == pci::PCIE_WINDOW_BASE);
static_assert(kestrel::HOSTBRIDGE_GGC == pci::HOSTBRIDGE_GGC && kestrel::GGC_IVD == pci::GGC_IVD);
static_assert(kestrel::HOSTBRIDGE_DEVEN == pci::HOSTBRIDGE_DEVEN && kestrel::DEVEN_D2EN == pci::DEVEN_D2EN);
static_assert(kestrel::PCI_VENDOR_INTEL == pci::VENDOR_INTEL);

namespace {

struct HwTest : BoardTest {
  explicit HwTest(std::vector<std::string> settings = {}) : BoardTest(std::move(settings)) {}
  void SetUp() override {
    // Runs before the board is set up, so what the CPUID helper remembers of a driver in one test
    // cannot decide the path taken in the next, whose settings may differ.
    CpuidForgetDriver();
    BoardTest::SetUp();
  }
};

// The handle is chosen at run time, so callers pass the one found in the log; address and the
// 0x1000 length are fixed by the test.
Access Map(uint64_t physical, uint64_t handle) { return {AccessKind::Map, physical, 0x1000, handle, {}}; }
Access Unmap(uint64_t physical, uint64_t handle) { return {AccessKind::Unmap, physical, 0x1000, handle, {}}; }

struct MapFailureTest : HwTest {
  // 0xC0000000 is the start of the configuration window, so the PCI helpers meet a refused mapping
  // as well as the plain memory helpers.
  MapFailureTest() : HwTest({"memory.fail_map_at=0xC0000000,0x7F000010"}) {}
};
struct NoIgdTest : HwTest {
  NoIgdTest() : HwTest({"igd.present=false"}) {}
};
struct NoDriverCpuidTest : HwTest {
  NoDriverCpuidTest() : HwTest({"host.driver_cpuid=absent"}) {}
};

}  // namespace

TEST_F(HwTest, PortsAreSingleAccessesOfTheirWidth) {
  WritePortByte(CMOS_INDEX, 0x0E);
  WritePortByte(CMOS_DATA, 0x5A);
  // The index is written again before the read, and the log must show index, data, index, data:
  // four separate accesses with nothing merged or skipped.
  WritePortByte(CMOS_INDEX, 0x0E);
  EXPECT_EQ(ReadPortByte(CMOS_DATA), 0x5A);
  EXPECT_EQ(ReadPortDword(0x1234), 0xFFFFFFFFu);  // unclaimed
  EXPECT_EQ(Log(), (std::vector<Access>{
                       {AccessKind::PortWrite, CMOS_INDEX, 1, 0x0E, {}},
                       {AccessKind::PortWrite, CMOS_DATA, 1, 0x5A, {}},
                       {AccessKind::PortWrite, CMOS_INDEX, 1, 0x0E, {}},
                       {AccessKind::PortRead, CMOS_DATA, 1, 0x5A, {}},
                       {AccessKind::PortRead, 0x1234, 4, 0xFFFFFFFF, {}},
                   }));
}

TEST_F(HwTest, MemoryAccessesMapOnePageEachAndReleaseIt) {
  // Offsets up to 0xFFF stay inside this one page, so a single mapping is enough for each access,
  // even for the dword at 0xFFC.
  const uint32_t page = FIRMWARE_RESERVED_BASE + 0x3000;
  ASSERT_EQ(MemWriteDword(page + 0xFFC, 0x11223344), HW_SUCCESS);  // the page's last four bytes
  uint32_t dword = 0;
  uint16_t word = 0;
  uint8_t byte = 0;
  ASSERT_EQ(MemReadDword(page + 0xFFC, &dword), HW_SUCCESS);
  // Bytes lie low first: 0x11223344 at 0xFFC puts 0x22 at 0xFFE and 0x11 at 0xFFF, so this word
  // reads 0x1122. The byte write at 0xFFD comes later and replaces only 0x33.
  ASSERT_EQ(MemReadWord(page + 0xFFE, &word), HW_SUCCESS);
  ASSERT_EQ(MemWriteByte(page + 0xFFD, 0x99), HW_SUCCESS);
  ASSERT_EQ(MemReadByte(page + 0xFFD, &byte), HW_SUCCESS);
  ASSERT_EQ(MemWriteWord(page + 0x10, 0xBEEF), HW_SUCCESS);
  EXPECT_EQ(dword, 0x11223344u);
  EXPECT_EQ(word, 0x1122);
  EXPECT_EQ(byte, 0x99);
  EXPECT_EQ(b.machine().memory().read(page + 0x10, 2), 0xBEEFu);
  auto log = Log();
  // Six helper calls give a map and an unmap each. The stores and loads in plain memory add no
  // entries.
  ASSERT_EQ(log.size(), 12u);
  for (size_t i = 0; i < log.size(); i += 2) {
    EXPECT_EQ(log[i], Map(page, log[i].value)) << i;
    // The handle comes from the map entry just before, so a helper that released another mapping,
    // or released late, would fail here. Both addresses are the page start, not the byte accessed.
    EXPECT_EQ(log[i + 1], Unmap(page, log[i].value)) << i;
  }
}

TEST_F(MapFailureTest, UnmappablePageFailsAndLeavesTheResult) {
  uint32_t dword = 0xAAAAAAAA;
  EXPECT_EQ(MemReadDword(FIRMWARE_RESERVED_BASE + 0x10, &dword), HW_MAP_FAILED);
  EXPECT_EQ(dword, 0xAAAAAAAAu);
  EXPECT_EQ(MemWriteDword(FIRMWARE_RESERVED_BASE + 0x10, 1), HW_MAP_FAILED);
  EXPECT_EQ(PciReadDword(0, 0, 0, pci::PCI_VENDOR_ID, &dword), HW_MAP_FAILED);
  EXPECT_EQ(PciWriteByte(0, 0, 0, 0x40, 1), HW_MAP_FAILED);
  EXPECT_EQ(dword, 0xAAAAAAAAu);
  // A refused mapping leaves nothing to release, so the failure path must return before the unmap.
  EXPECT_EQ(b.machine().log().count(AccessKind::Unmap, mark), 0u);

  // The graphics probe counts unreadable registers as 0: not enabled.
  uint8_t enabled = 7;
  // A first register of 0 does not by itself mean disabled, as its disable bit is clear; the 0 in
  // the second one, which lacks the device 2 enable bit, gives the answer.
  IsIgdEnabled(&enabled);
  EXPECT_EQ(enabled, 0);
  EXPECT_EQ(win32::traceLines(), (std::vector<std::string>{"Reg50 = 0x0.\r\n", "Reg54 = 0x0.\r\n"}));
}

TEST_F(HwTest, PciConfigurationGoesThroughTheWindow) {
  EXPECT_EQ(PciConfigAddress(0, 0, 0, 0x50), 0xC0000050u);
  // Bus 1 adds 0x100000, device 2 adds 0x10000 and function 3 adds 0x3000, so with register 0x10
  // the address is 0xC0113010.
  EXPECT_EQ(PciConfigAddress(1, 2, 3, 0x10), 0xC0000000u + (1u << 20) + (2u << 15) + (3u << 12) + 0x10);
  uint32_t ggc = 0;
  ASSERT_EQ(PciReadDword(0, 0, 0, pci::HOSTBRIDGE_GGC, &ggc), HW_SUCCESS);
  EXPECT_EQ(ggc, b.hostBridge().get(pci::HOSTBRIDGE_GGC, 4));
  uint16_t vendor = 0;
  // Success means only that the page could be mapped. An absent function still reads as all ones,
  // so callers must check the value too.
  ASSERT_EQ(PciReadWord(0, 31, 7, pci::PCI_VENDOR_ID, &vendor), HW_SUCCESS);
  EXPECT_EQ(vendor, 0xFFFF);  // no such function

  b.hostBridge().setWritable(0x40, 2, 0xFFFF);
  // Moves the start of the log past the reads above, so that the three entries checked below
  // belong to the write alone.
  mark = b.machine().log().mark();
  ASSERT_EQ(PciWriteWord(0, 0, 0, 0x40, 0xC0DE), HW_SUCCESS);
  EXPECT_EQ(b.hostBridge().get(0x40, 2), 0xC0DEu);
  auto log = Log();
  ASSERT_EQ(log.size(), 3u);
  // The store is expected as the third entry, behind the unmap, so the mapping pair is compared
  // first.
  EXPECT_EQ(log[0], Map(pci::PCIE_WINDOW_BASE, log[0].value));
  EXPECT_EQ(log[1], Unmap(pci::PCIE_WINDOW_BASE, log[0].value));
  // The device sees one store of the width written.
  EXPECT_EQ(log[2], (Access{AccessKind::MmioWrite, pci::PCIE_WINDOW_BASE + 0x40, 2, 0xC0DE, {}}));
}

TEST_F(HwTest, GraphicsProbesReadTheHostBridgeAndDevice2) {
  uint8_t enabled = 0;
  IsIgdEnabled(&enabled);
  EXPECT_EQ(enabled, 1);
  uint16_t vendor = 0;
  ReadIgdVendorId(&vendor);
  EXPECT_EQ(vendor, pci::VENDOR_INTEL);
  EXPECT_EQ(win32::traceLines(),
            (std::vector<std::string>{"Reg50 = 0x1C0.\r\n", "Reg54 = 0x1F.\r\n", "IGD Present = 0x8086.\r\n"}));
  auto maps = b.machine().log().of(AccessKind::Map, mark);
  // The enable probe maps once for each of its two registers and the vendor probe once more, so
  // the last map is the one for device 2.
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[2].address, pci::PCIE_WINDOW_BASE + pci::pcieOffset(0, 2, 0));

  // Graphics disabled wins whatever device enable says.
  b.hostBridge().set(pci::HOSTBRIDGE_GGC, 4, pci::GGC_IVD);
  // All ones includes the device 2 enable bit, which leaves the disable bit in the other register
  // as the only reason for a 0.
  b.hostBridge().set(pci::HOSTBRIDGE_DEVEN, 4, 0xFFFFFFFF);
  IsIgdEnabled(&enabled);
  EXPECT_EQ(enabled, 0);
}

TEST_F(NoIgdTest, GraphicsProbesSeeNoDevice) {
  // Starts at 1 so that the 0 expected below must have been written by the probe.
  uint8_t enabled = 1;
  IsIgdEnabled(&enabled);
  EXPECT_EQ(enabled, 0);
  uint16_t vendor = 0;
  ReadIgdVendorId(&vendor);
  EXPECT_EQ(vendor, 0xFFFF);
}

TEST_F(HwTest, MsrsAreReadAndWrittenWholeThroughTheDriver) {
  uint64_t info = 0;
  ReadMsr(cpu::MSR_PLATFORM_INFO, &info);
  EXPECT_EQ((info >> cpu::PLATFORM_INFO_MAX_NON_TURBO_RATIO_SHIFT) & 0xFF, 36u);
  // Both 32-bit halves are non-zero, so losing or swapping one would show. The log below holds no
  // read before this write: the caller's value replaces the whole register.
  WriteMsr(cpu::IA32_MISC_ENABLE, 0x1234567800850089ull);
  EXPECT_EQ(b.machine().cpu().msr(cpu::IA32_MISC_ENABLE), 0x1234567800850089ull);
  EXPECT_EQ(Log(), (std::vector<Access>{{AccessKind::MsrRead, cpu::MSR_PLATFORM_INFO, 8, info, {}},
                                        {AccessKind::MsrWrite, cpu::IA32_MISC_ENABLE, 8, 0x1234567800850089ull, {}}}));
}

TEST_F(HwTest, CpuidAsksTheDriverFirst) {
  uint32_t a = 0, bx = 0, c = 0, d = 0;
  EXPECT_EQ(Cpuid(cpu::CPUID_VENDOR, 0, &a, &bx, &c, &d), cpu::CPUID_VENDOR);
  EXPECT_EQ(bx, 0x756E6547u);  // the board's "GenuineIntel"
  // Null is accepted for registers the caller does not want; the returned value is the leaf in
  // both calls.
  EXPECT_EQ(Cpuid(cpu::CPUID_VERSION, 0, &a, nullptr, nullptr, nullptr), cpu::CPUID_VERSION);
  EXPECT_EQ(a, cpu::CPU_SIGNATURE);
  EXPECT_EQ(Log(), (std::vector<Access>{{AccessKind::Cpuid, cpu::CPUID_VENDOR, 4, 0, {}},
                                        {AccessKind::Cpuid, cpu::CPUID_VERSION, 4, 0, {}}}));
}

TEST_F(NoDriverCpuidTest, CpuidExecutesTheInstructionWithoutTheDriver) {
  uint32_t a = 0, bx = 0, c = 0, d = 0, ha = 0, hb = 0, hc = 0, hd = 0;
  Cpuid(0, 0, &a, &bx, &c, &d);
  // The expected values come from the processor running the test. Leaf 0 gives the highest leaf
  // and the vendor name, which stay the same between two executions.
  __cpuid_count(0, 0, ha, hb, hc, hd);
  EXPECT_EQ(std::vector<uint32_t>({a, bx, c, d}), std::vector<uint32_t>({ha, hb, hc, hd}));
  EXPECT_EQ(b.machine().log().count(AccessKind::Cpuid, mark), 0u);
}

TEST_F(HwTest, DelayMsWaitsUntilMoreThanTheTimeHasPassed) {
  Clock& clock = b.machine().clock();
  for (uint32_t ms : {0u, 1u, 10u}) {
    uint64_t start = clock.now();
    // Even 0 ms costs 2 ticks, and 10 ms costs 12, so a delay is never shorter than asked.
    DelayMs(ms);
    // The first poll reads the start, each later one costs a tick: done one tick past the time.
    EXPECT_EQ(clock.now() - start, ms + 2) << ms;
  }
  // Across the 49-day wrap of the tick counter, including an end of exactly 0xFFFFFFFF.
  for (uint32_t before : {3u, 10u, 11u}) {
    // Puts the low 32 bits at 2^32 minus before. With 11 the start is 0xFFFFFFF5 and the end
    // 0xFFFFFFFF, which no 32-bit count can exceed; with 10 the end wraps to 0, and with 3 to 7.
    clock.advance(0x100000000ull - before - (clock.now() & 0xFFFFFFFF));
    uint64_t start = clock.now();
    DelayMs(10);
    EXPECT_EQ(clock.now() - start, 12u) << before;
  }
}

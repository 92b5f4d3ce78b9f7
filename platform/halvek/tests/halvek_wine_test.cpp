// Drives Halvek.dll as a Windows program does and checks what reached the board: the values
// that come back, and the board's own access log, which the DLL mirrors into a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/devices/apm_port.h"
#include "board/devices/cmos.h"
#include "board/devices/pci/pci_regs.h"
#include "board/machine/access_log.h"
#include "board/machine/host_path.h"
#include "board/machine/machine.h"
#include "halvek.h"
#include "regs/cpu_regs.h"

using namespace board;

namespace {

// Parses the whole file afresh on each call and skips lines that do not parse, so positions count
// parsed entries, not lines. Without BOARD_ACCESS_LOG the list is empty.
std::vector<Access> boardLog() {
  const char* path = std::getenv("BOARD_ACCESS_LOG");
  std::vector<Access> out;
  if (!path) return out;
  std::ifstream in(hostPath(path));
  for (std::string line; std::getline(in, line);)
    if (auto a = AccessLog::parse(line)) out.push_back(*a);
  return out;
}

// What the board logged from `mark` on.
std::vector<Access> since(size_t mark) {
  auto all = boardLog();
  // With 10 entries, a mark of 8 gives the last two; a mark at or past the end gives an empty
  // list.
  return mark < all.size() ? std::vector<Access>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end())
                           : std::vector<Access>{};
}

// Shared by onProgress and the callback test, which zeroes calls before it starts.
HALVEK_PROGRESS_RECORD seen;
int calls = 0;
void HALVEK_API onProgress(const HALVEK_PROGRESS_RECORD* record) {
  seen = *record;
  ++calls;
}

}  // namespace

TEST(HalvekDll, PortsReachTheBoardAndUnclaimedPortsReadAllOnes) {
  size_t mark = boardLog().size();
  // The index port selects the cell that the data port then writes and reads, so this write must
  // come first.
  ASSERT_TRUE(SetPortVal(CMOS_INDEX, 0x41, 1));
  ASSERT_TRUE(SetPortVal(CMOS_DATA, 0xA7, 1));
  uint32_t v = 0;
  ASSERT_TRUE(GetPortVal(CMOS_DATA, &v, 1));
  EXPECT_EQ(v, 0xA7u);
  ASSERT_TRUE(GetPortVal(0x1234, &v, 4));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  auto log = since(mark);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], (Access{AccessKind::PortWrite, CMOS_INDEX, 1, 0x41, {}}));
  EXPECT_EQ(log[1], (Access{AccessKind::PortWrite, CMOS_DATA, 1, 0xA7, {}}));
  EXPECT_EQ(log[2], (Access{AccessKind::PortRead, CMOS_DATA, 1, 0xA7, {}}));
  EXPECT_EQ(log[3], (Access{AccessKind::PortRead, 0x1234, 4, 0xFFFFFFFF, {}}));
}

TEST(HalvekDll, MappingsReachRamDevicesAndUnclaimedSpace) {
  HALVEK_HANDLE h = nullptr;
  uint8_t* p = MapPhysToLin(FIRMWARE_RESERVED_BASE + 0x2000, 64, &h);
  ASSERT_NE(p, nullptr);
  // Six bytes include the terminator that EXPECT_STREQ needs after remapping.
  std::memcpy(p, "board", 6);
  ASSERT_TRUE(UnmapPhysicalMemory(h, p));
  // A second mapping shows that the bytes live in the board and not in the released view.
  p = MapPhysToLin(FIRMWARE_RESERVED_BASE + 0x2000, 64, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(p), "board");
  ASSERT_TRUE(UnmapPhysicalMemory(h, p));

  p = MapPhysToLin(pci::PCIE_WINDOW_BASE, 0x1000, &h);
  ASSERT_NE(p, nullptr);
  uint16_t vendor;
  std::memcpy(&vendor, p + pci::PCI_VENDOR_ID, 2);
  EXPECT_EQ(vendor, pci::VENDOR_INTEL);
  ASSERT_TRUE(UnmapPhysicalMemory(h, p));

  p = MapPhysToLin(0x90000000, 4, &h);
  ASSERT_NE(p, nullptr);
  // The AND is 0xFF only when all four bytes are; one clear bit in any of them would show.
  EXPECT_EQ(p[0] & p[1] & p[2] & p[3], 0xFF);
  ASSERT_TRUE(UnmapPhysicalMemory(h, p));
  EXPECT_FALSE(UnmapPhysicalMemory(h, p));  // released already
}

TEST(HalvekDll, MsrsReadWriteAndUndefinedOnesFail) {
  uint64_t v = 0;
  ASSERT_TRUE(Halvek_ReadMSR(cpu::MSR_PLATFORM_INFO, &v));
  EXPECT_EQ((v >> cpu::PLATFORM_INFO_MAX_NON_TURBO_RATIO_SHIFT) & 0xFF, 36u);
  uint64_t w = 0x850088;
  ASSERT_TRUE(Halvek_WriteMSR(cpu::IA32_MISC_ENABLE, &w));
  // Before this read v held the value of MSR_PLATFORM_INFO, so a match with w has to come from the
  // register just written.
  ASSERT_TRUE(Halvek_ReadMSR(cpu::IA32_MISC_ENABLE, &v));
  EXPECT_EQ(v, w);
  EXPECT_FALSE(Halvek_ReadMSR(0xDEAD, &v));
}

TEST(HalvekDll, AllocationsAreContiguousBelow4GiBAndReleased) {
  HALVEK_HANDLE a = nullptr;
  HALVEK_PHYS physical = AllocatePhysMemory(0x20000, &a);
  ASSERT_NE(physical, 0u);
  EXPECT_EQ(physical & 0xFFF, 0u);
  // Widened first, since in a 32-bit program 0xFFFF0000 + 0x20000 would wrap to 0x10000 and pass.
  EXPECT_LT(uint64_t(physical) + 0x20000, 0x100000000ull);
  HALVEK_HANDLE m = nullptr;
  uint8_t* p = MapPhysToLin(physical, 0x20000, &m);
  ASSERT_NE(p, nullptr);
  // The last byte of the 0x20000 mapped, so the view has to cover the full size.
  p[0x1FFFF] = 0x5A;
  ASSERT_TRUE(UnmapPhysicalMemory(m, p));
  EXPECT_TRUE(FreePhysMemory(a));
  EXPECT_FALSE(FreePhysMemory(a));
}

TEST(HalvekDll, SmiCarriesTheRegisterImage) {
  size_t mark = boardLog().size();
  // Slots follow EAX, EBX, ECX, EDX, ESI, EDI, EBP, so EBX and ESI carry the two values.
  uint32_t regs[7] = {0, 0x40001000, 0, 0, 0x40002000, 0, 0};
  ASSERT_TRUE(SetPortValReg(APM_CNT, 0x42, 1, regs));
  auto log = since(mark);
  // One call logs two entries: the plain port write, then the SMI with the registers.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], (Access{AccessKind::PortWrite, APM_CNT, 1, 0x42, {}}));
  EXPECT_EQ(log[1], (Access{AccessKind::Smi, APM_CNT, 1, 0x42, {0, 0x40001000, 0, 0, 0x40002000, 0, 0}}));
}

TEST(HalvekDll, ProgressCallbackReceivesTheRecord) {
  HALVEK_PROGRESS_RECORD record;
  // Bytes 1 to 17 all differ, so a shifted or shortened copy fails the memcmp.
  for (int i = 0; i < 17; ++i) record.bytes[i] = uint8_t(i + 1);
  calls = 0;
  SEG32_CALLBACK(reinterpret_cast<uintptr_t>(&onProgress), record);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(std::memcmp(seen.bytes, record.bytes, 17), 0);
  auto log = boardLog();
  ASSERT_FALSE(log.empty());
  // onProgress makes no driver call, so the callback's own entry is still the last.
  EXPECT_EQ(log.back().kind, AccessKind::Callback);
  EXPECT_EQ(log.back().address, reinterpret_cast<uintptr_t>(&onProgress));
}

TEST(HalvekDll, CpuidAnswersAsTheBoardsProcessor) {
  uint32_t regs[4] = {};
  ASSERT_TRUE(Halvek_Cpuid(cpu::CPUID_VERSION, 0, regs));
  EXPECT_EQ(regs[0], cpu::CPU_SIGNATURE);
  ASSERT_TRUE(Halvek_Cpuid(cpu::CPUID_STRUCTURED_FEATURES, 0, regs));
  // Index 3 is EDX.
  EXPECT_NE(regs[3] & cpu::CPUID7_EDX_HYBRID, 0u);
}

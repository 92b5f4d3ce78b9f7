/*
 * Checks how physical memory is mapped for a caller and how driver memory is allocated. A RAM
 * mapping points at the memory itself, so stores show at once in both directions; for device or
 * unclaimed space the caller's changes take effect, if at all, at unmap, where the access log
 * shows the resulting writes. Refusals come back as a null pointer or address 0 with the handle
 * set to 0. Several tests take a log mark just before unmap to separate the write-back from what
 * came earlier.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/devices/pci/pci_regs.h"

using namespace board;
using namespace board::pci;

TEST(Mapping, RamIsMappedDirectlySoFirmwareWritesShowThroughAnOpenMapping) {
  Board b;
  Machine& m = b.machine();
  uint32_t h = 0;
  uint8_t* p = m.map(FIRMWARE_RESERVED_BASE + 0x100, 16, h);
  ASSERT_NE(p, nullptr);
  m.memory().write(FIRMWARE_RESERVED_BASE + 0x104, 4, 0xA5A5A5A5);  // as an SMI handler would
  uint32_t seen;
  std::memcpy(&seen, p + 4, 4);
  EXPECT_EQ(seen, 0xA5A5A5A5u);
  p[0] = 0x11;
  // Visible before unmap, since no write-back step is involved for RAM.
  EXPECT_EQ(m.memory().read(FIRMWARE_RESERVED_BASE + 0x100, 1), 0x11u);
  EXPECT_TRUE(m.unmap(h, p));
  EXPECT_EQ(m.openMappings(), 0u);
}

TEST(Mapping, UnclaimedMemoryReadsAllOnesAndDropsWrites) {
  Board b;
  Machine& m = b.machine();
  uint32_t h;
  uint8_t* p = m.map(0x90000000, 8, h);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0xFF);
  p[0] = 0;
  EXPECT_TRUE(m.unmap(h, p));
  // The 0 stored through the mapping is gone, and the log check below shows it was never sent as a
  // device write.
  EXPECT_EQ(m.memory().read(0x90000000, 4), 0xFFFFFFFFu);
  EXPECT_EQ(m.log().count(AccessKind::MmioWrite), 0u);
}

TEST(Mapping, DeviceRegistersAreWrittenBackWithTheWidthOfTheStore) {
  Board b;
  Machine& m = b.machine();
  PciFunction* bridge = b.pcie().function(0, 0, 0);
  ASSERT_NE(bridge, nullptr);
  // Makes the register accept writes, so the stored byte can be read back from the function below.
  bridge->setWritable(0x70, 4, 0xFFFFFFFF);
  uint32_t h;
  uint8_t* p = m.map(PCIE_WINDOW_BASE + 0x70, 4, h);
  ASSERT_NE(p, nullptr);
  p[1] = 0x5A;  // one byte store
  size_t mark = m.log().mark();
  ASSERT_TRUE(m.unmap(h, p));
  auto log = m.log().since(mark);
  ASSERT_EQ(log.size(), 2u);
  // The unmap is logged before the writes it causes.
  EXPECT_EQ(log[0].kind, AccessKind::Unmap);
  EXPECT_EQ(log[1], (Access{AccessKind::MmioWrite, PCIE_WINDOW_BASE + 0x71, 1, 0x5A, {}}));
  EXPECT_EQ(bridge->get(0x70, 4), 0x5A00u);

  p = m.map(PCIE_WINDOW_BASE + 0x70, 8, h);
  uint16_t word = 0xBEEF;
  // Stored before the dword at offset 0, yet expected second: write-back runs in address order,
  // not in store order.
  std::memcpy(p + 6, &word, 2);
  uint32_t dword = 0x01020304;
  // The register holds 0x00005A00 by now, and each byte of 0x01020304 differs from it, so the full
  // four bytes count as changed.
  std::memcpy(p, &dword, 4);
  mark = m.log().mark();
  ASSERT_TRUE(m.unmap(h, p));
  auto writes = m.log().of(AccessKind::MmioWrite, mark);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], (Access{AccessKind::MmioWrite, PCIE_WINDOW_BASE + 0x70, 4, 0x01020304, {}}));
  EXPECT_EQ(writes[1], (Access{AccessKind::MmioWrite, PCIE_WINDOW_BASE + 0x76, 2, 0xBEEF, {}}));
}

TEST(Mapping, AMappingOfConfigurationSpaceReadsWhatEachAccessWouldAndWritesBackOnlyWhatChanged) {
  Board b;
  Machine& m = b.machine();
  b.pcie().function(0, 0, 0)->setWritable(0x70, 4, 0xFFFFFFFF);
  struct Row {
    uint64_t physical;
    uint32_t size;
  };
  // All of bus 0 from the middle of a register, and the window's last bytes with what follows.
  const Row rows[] = {{PCIE_WINDOW_BASE + 2, 0x100000}, {PCIE_WINDOW_BASE + PCIE_WINDOW_SIZE - 6, 12}};
  for (const Row& r : rows) {
    uint32_t h;
    uint8_t* p = m.map(r.physical, r.size, h);
    ASSERT_NE(p, nullptr);
    // ASSERT stops at the first wrong byte; the first row has 0x100000 of them. These reads come
    // before the mark, so they stay out of the log check.
    for (uint32_t i = 0; i < r.size; ++i) ASSERT_EQ(p[i], uint8_t(m.memory().read(r.physical + i, 1))) << i;
    // The mapping starts at offset 2 of the window, so register 0x71 sits at index 0x6F.
    if (r.physical == PCIE_WINDOW_BASE + 2) p[0x71 - 2] = 0x5A;
    size_t mark = m.log().mark();
    ASSERT_TRUE(m.unmap(h, p));
    auto writes = m.log().of(AccessKind::MmioWrite, mark);
    if (r.physical != PCIE_WINDOW_BASE + 2) {
      // Nothing was stored through this mapping, so unmapping it must not touch any register.
      EXPECT_TRUE(writes.empty());
      continue;
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (Access{AccessKind::MmioWrite, PCIE_WINDOW_BASE + 0x71, 1, 0x5A, {}}));
  }
}

TEST(Mapping, RefusedByKnobAtAnAddressOrTheNthCall) {
  Board b({.settings = {"memory.fail_map_at=0xE0010", "memory.fail_map_nth=3"}});
  Machine& m = b.machine();
  uint32_t h;
  // The range 0xE0000 to 0xFFFFF contains 0xE0010; the next one starts at 0xE0020, past it.
  EXPECT_EQ(m.map(0xE0000, 0x20000, h), nullptr);  // covers the address
  EXPECT_EQ(h, 0u);
  uint8_t* p = m.map(0xE0020, 16, h);  // does not
  EXPECT_NE(p, nullptr);
  // The refused first call counts towards the three.
  EXPECT_EQ(m.map(0x1000, 16, h), nullptr);  // third mapping
  auto maps = m.log().of(AccessKind::Map);
  ASSERT_EQ(maps.size(), 3u);
  EXPECT_EQ(maps[0].value, 0u);  // refused mappings carry no handle
  EXPECT_EQ(m.map(0x1000, 0, h), nullptr);
}

TEST(Mapping, HugeMappingsOfDeviceOrUnclaimedSpaceAreRefusedNotThrown) {
  Board b;
  Machine& m = b.machine();
  // Non-zero at the start, to show that a refusal resets the handle.
  uint32_t h = 7;
  EXPECT_EQ(m.map(0x90000000, 0xFFFFFFFF, h), nullptr);
  EXPECT_EQ(h, 0u);
  EXPECT_TRUE(m.events().contains("mapping of 4294967295 bytes refused"));
  uint8_t* p = m.map(FIRMWARE_RESERVED_BASE, uint32_t(FIRMWARE_RESERVED_SIZE), h);  // RAM maps whole
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(m.unmap(h, p));
}

TEST(Mapping, UnmapOfAWrongHandleOrPointerFails) {
  Board b;
  Machine& m = b.machine();
  uint32_t h;
  uint8_t* p = m.map(0x1000, 16, h);
  EXPECT_FALSE(m.unmap(h + 100, p));
  // Handle and pointer must both match. A failed attempt leaves the mapping open, so the correct
  // pair still works on the next line.
  EXPECT_FALSE(m.unmap(h, p + 1));
  EXPECT_TRUE(m.unmap(h, p));
  EXPECT_FALSE(m.unmap(h, p));
  EXPECT_TRUE(m.events().contains("unmap of an unknown mapping"));
}

TEST(Allocation, ContiguousZeroedPagesBelow4GiBReusedAfterFree) {
  Board b({.settings = {"memory.fail_alloc_nth=4"}});
  Machine& m = b.machine();
  uint32_t h1, h2, h3, h4;
  uint64_t a = m.allocate(0x20000, h1);
  uint64_t c = m.allocate(17, h2);
  EXPECT_EQ(a, DRIVER_POOL_BASE);
  EXPECT_EQ(c, DRIVER_POOL_BASE + 0x20000);
  // Dirties the block so that the zero read after reuse proves that allocation clears it.
  m.memory().write(c, 4, 0xFFFFFFFF);
  EXPECT_TRUE(m.release(h2));
  EXPECT_FALSE(m.release(h2));
  uint64_t again = m.allocate(0x1000, h3);
  EXPECT_EQ(again, c);
  EXPECT_EQ(m.memory().read(again, 4), 0u);
  EXPECT_EQ(m.allocate(16, h4), 0u);  // the fourth allocation is refused
  EXPECT_EQ(h4, 0u);
  EXPECT_LT(a + 0x20000, 0x100000000ull);
  // The blocks of h1 and h3; h2 was released and the refused call opened nothing.
  EXPECT_EQ(m.openAllocations(), 2u);
  // The fifth call, so the knob for the fourth is not the cause: two open blocks leave less than
  // the whole pool.
  EXPECT_EQ(m.allocate(DRIVER_POOL_SIZE, h4), 0u);  // larger than what is left
}

/*
 * Drives whole boards as a program would, through physical memory and I/O ports, and checks the
 * result on the same path or on the device object behind it. Each test builds its own boards, so
 * state passes between two of them only through a shared state directory. The CMOS ports work in
 * pairs: the index write selects the byte that the next data access reaches, so it has to come
 * first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "board/board.h"
#include "board/devices/pci/pci_regs.h"
#include "temp_path.h"

using namespace board;
using namespace board::pci;

TEST(Pcie, WindowDecodesBusDeviceFunctionAndAbsentFunctionsReadAllOnes) {
  Board b;
  MemoryMap& mem = b.machine().memory();
  EXPECT_EQ(mem.read(PCIE_WINDOW_BASE + PCI_VENDOR_ID, 2), VENDOR_INTEL);
  EXPECT_EQ(mem.read(PCIE_WINDOW_BASE + PCI_DEVICE_ID, 2), HOST_BRIDGE_DEVICE_ID);
  EXPECT_EQ(mem.read(PCIE_WINDOW_BASE + pcieOffset(0, 2, 0) + PCI_VENDOR_ID, 2), VENDOR_INTEL);
  EXPECT_EQ(mem.read(PCIE_WINDOW_BASE + pcieOffset(1, 2, 3) + 0x10, 4), 0xFFFFFFFFu);
  // Read-only registers keep their value; the command register takes its writable bits.
  mem.write(PCIE_WINDOW_BASE + PCI_VENDOR_ID, 2, 0x1234);
  mem.write(PCIE_WINDOW_BASE + PCI_COMMAND, 2, 0xFFFF);
  EXPECT_EQ(mem.read(PCIE_WINDOW_BASE + PCI_VENDOR_ID, 2), VENDOR_INTEL);
  // Of the sixteen ones written, only bits 0 to 2, 8 and 10 read back set.
  EXPECT_EQ(mem.read(PCIE_WINDOW_BASE + PCI_COMMAND, 2), 0x0507u);
}

TEST(HostBridge, GraphicsEnableBitsFollowTheKnob) {
  for (bool present : {true, false}) {
    Board b({.settings = {std::string("igd.present=") + (present ? "true" : "false")}});
    MemoryMap& mem = b.machine().memory();
    uint32_t ggc = mem.read(PCIE_WINDOW_BASE + HOSTBRIDGE_GGC, 4);
    uint32_t deven = mem.read(PCIE_WINDOW_BASE + HOSTBRIDGE_DEVEN, 4);
    // The two bits have opposite polarity: IVD is clear when graphics is present, D2EN is set.
    EXPECT_EQ((ggc & GGC_IVD) == 0, present);
    EXPECT_EQ((deven & DEVEN_D2EN) != 0, present);
    EXPECT_EQ(mem.read(PCIE_WINDOW_BASE + pcieOffset(0, 2, 0), 2), present ? VENDOR_INTEL : 0xFFFFu);
  }
}

TEST(Cmos, IndexDataPairsBothBanksAndNmiBitIsNotAnAddressBit) {
  Board b;
  Machine& m = b.machine();
  m.portWrite(CMOS_INDEX, 1, CMOS_INDEX_NMI_DISABLE | 0x6E);
  m.portWrite(CMOS_DATA, 1, 0x42);
  EXPECT_EQ(b.cmos().byte(0x6E), 0x42);
  m.portWrite(CMOS_EXT_INDEX, 1, 0x78);
  m.portWrite(CMOS_EXT_DATA, 1, 0x99);
  // The second pair reaches the upper bank: index 0x78 lands at 0x80 + 0x78 = 0xF8.
  EXPECT_EQ(b.cmos().byte(0xF8), 0x99);
  m.portWrite(CMOS_INDEX, 1, RTC_REG_D);
  EXPECT_EQ(m.portRead(CMOS_DATA, 1), RTC_REG_D_VRT);
}

TEST(Cmos, PersistsInTheStateDirectory) {
  std::string dir = testTempPath("cmos-state");
  // A directory left by an earlier run would bring its old CMOS bytes into this one.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    // The inner scope destroys this board before the next opens the directory, so 0x5A has to come
    // from stored state.
    Board b({.stateDirectory = dir});
    b.machine().portWrite(CMOS_INDEX, 1, 0x40);
    b.machine().portWrite(CMOS_DATA, 1, 0x5A);
  }
  Board again({.stateDirectory = dir});
  EXPECT_EQ(again.cmos().byte(0x40), 0x5A);
  Board fresh;
  EXPECT_EQ(fresh.cmos().byte(0x40), 0);
}

TEST(PostPort, CodesAreShownAsEvents) {
  Board b;
  b.machine().portWrite(POST_CODE_PORT, 1, 0xCC);
  EXPECT_EQ(b.postPort().codes(), (std::vector<uint8_t>{0xCC}));
  EXPECT_TRUE(b.machine().events().contains("post 0xCC"));
}

TEST(Board, DescribesDevicesMemoryAndPorts) {
  Board b;
  std::string text = b.describe();
  // "in memory only" is expected because this board has no state directory.
  for (const char* part : {"cmos", "host bridge", "c0000000-cfffffff  mmio  pcie configuration", "0070-0073  cmos",
                           "00b2-00b3  apm", "in memory only"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

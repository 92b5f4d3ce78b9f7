/*
 * Exercises the PCI configuration ports, the LPC bridge's I/O decoding with its DMI mirror, and
 * the halt bit of the TCO timer, on a new Board for each test. The config helpers go through the
 * address and data ports and dmiWrite goes through memory space; the tests then look at
 * forwards(), the register copies or a real port access. A port is forwarded once bridge and
 * mirror both decode it, so the two are programmed separately.
 */
#include <gtest/gtest.h>

#include "board/board.h"
#include "board/devices/pci/pci_regs.h"
#include "board/tests/superio_bus.h"

using namespace board;
using namespace board::test;
using namespace pch_lpc;

namespace {

// Bus and function bits stay 0, so the result names function 0 of the LPC device on bus 0.
uint32_t lpcAddress(uint8_t reg) { return pci::CONFIG_ADDRESS_ENABLE | LPC_DEVICE << 11 | reg; }

// The address port takes the dword and the low two bits move to the data port: register 2 at width
// 2 selects dword 0 and reads at CONFIG_DATA + 2.
uint32_t configRead(Machine& m, uint32_t address, unsigned width) {
  m.portWrite(pci::CONFIG_ADDRESS, 4, address & ~3u);
  return m.portRead(uint16_t(pci::CONFIG_DATA + (address & 3)), width);
}
void configWrite(Machine& m, uint32_t address, unsigned width, uint32_t value) {
  m.portWrite(pci::CONFIG_ADDRESS, 4, address & ~3u);
  m.portWrite(uint16_t(pci::CONFIG_DATA + (address & 3)), width, value);
}
void dmiWrite(Machine& m, uint32_t offset, unsigned width, uint32_t value) {
  m.memory().write(PCH_DMI_BASE + offset, width, value);
}

}  // namespace

TEST(PciConfigPorts, ReachTheFunctionsOfTheWindowOnlyWithTheEnableBit) {
  Board b;
  Machine& m = b.machine();
  EXPECT_EQ(configRead(m, lpcAddress(0), 4), uint32_t(LpcBridge::DEFAULT_DEVICE_ID) << 16 | pci::VENDOR_INTEL);
  EXPECT_EQ(configRead(m, pci::CONFIG_ADDRESS_ENABLE, 4),
            uint32_t(pci::HOST_BRIDGE_DEVICE_ID) << 16 | pci::VENDOR_INTEL);
  EXPECT_EQ(configRead(m, lpcAddress(0) + 2, 2), LpcBridge::DEFAULT_DEVICE_ID);
  EXPECT_EQ(configRead(m, lpcAddress(0) & ~pci::CONFIG_ADDRESS_ENABLE, 4), 0xFFFFFFFFu);
  EXPECT_EQ(configRead(m, pci::CONFIG_ADDRESS_ENABLE | 5 << 11, 4), 0xFFFFFFFFu);  // no device 5
  // A byte store to 0xCF8 leaves the address as it was.
  m.portWrite(pci::CONFIG_ADDRESS, 4, lpcAddress(LPC_IOD));
  m.portWrite(pci::CONFIG_ADDRESS, 1, 0);
  EXPECT_EQ(m.portRead(pci::CONFIG_ADDRESS, 4), lpcAddress(LPC_IOD));
  // Only the decode fields take writes.
  configWrite(m, lpcAddress(LPC_IOD), 2, 0xFFFF);
  // Of 0xFFFF two three-bit fields survive, bits 0-2 and bits 4-6.
  EXPECT_EQ(b.lpc().bridge().ioDecode, 0x0077);
  EXPECT_EQ(b.lpc().mirror().ioDecode, 0);  // the mirror is a register of its own
}

TEST(LpcBridge, UartAnswersOnlyOnceTheBridgeItsMirrorAndTheSuperIoAllDecodeIt) {
  Board b;
  Machine& m = b.machine();
  Uart16550& uart = b.uart();
  auto scratchWorks = [&] {
    // 0x3FF is offset 7 from 0x3F8, the 16550 scratch register, which gives back what was stored.
    // With nobody answering, the read returns all ones and the probe is false.
    m.portWrite(0x3FF, 1, 0x5A);
    return m.portRead(0x3FF, 1) == 0x5A;
  };
  EXPECT_FALSE(scratchWorks());
  configWrite(m, lpcAddress(LPC_IOE), 2, IOE_CAE);  // serial A at range 0 (0x3F8) on the bridge only
  EXPECT_FALSE(scratchWorks());
  dmiWrite(m, DMI_LPCIOE, 2, IOE_CAE);
  EXPECT_TRUE(b.lpc().forwards(0x3F8));
  EXPECT_FALSE(scratchWorks());  // the Super I/O has the port inactive and at no base
  sioWrite(m, sio::LDN_UARTA, sio::CR_IO_BASE_HI, 0x03);
  sioWrite(m, sio::LDN_UARTA, sio::CR_IO_BASE_LO, 0xF8);
  EXPECT_FALSE(scratchWorks());
  sioWrite(m, sio::LDN_UARTA, sio::CR_ACTIVATE, sio::UARTA_ACTIVATE);
  EXPECT_TRUE(scratchWorks());
  // Four probes failed up to here, each losing one byte. Check this before the next probe, which
  // writes again.
  EXPECT_EQ(uart.lostWrites(), 4u);
  // Moving serial A to 0x2F8 on both sides takes 0x3F8 off the bus again.
  configWrite(m, lpcAddress(LPC_IOD), 2, IOD_RANGE_2F8);
  dmiWrite(m, DMI_LPCIOD, 2, IOD_RANGE_2F8);
  EXPECT_FALSE(scratchWorks());
}

TEST(LpcBridge, GenericRangesDecodeTheAlignedBlockTheirMaskLeaves) {
  Board b;
  Machine& m = b.machine();
  // Mask 0xFC frees address bits 2 to 7, and bits 0 and 1 are free too, so 0x300 to 0x3FF match.
  uint32_t range = 0x300 | (0xFCu << 16) | GEN_DEC_EN;  // 0x300, 256 bytes
  configWrite(m, lpcAddress(LPC_GEN1_DEC + 8), 4, range);
  dmiWrite(m, DMI_LPCGEN1 + 8, 4, range);
  EXPECT_TRUE(b.lpc().forwards(0x300));
  EXPECT_TRUE(b.lpc().forwards(0x3FF));
  EXPECT_FALSE(b.lpc().forwards(0x400));
  EXPECT_FALSE(b.lpc().forwards(0x2FF));
  EXPECT_FALSE(b.lpc().forwards(0x2E));
  // Disabled, it decodes nothing.
  configWrite(m, lpcAddress(LPC_GEN1_DEC + 8), 4, range & ~GEN_DEC_EN);
  // The mirror still holds the enabled range; clearing the bridge's copy alone is enough to stop
  // forwarding.
  EXPECT_FALSE(b.lpc().forwards(0x300));
}

TEST(LpcBridge, LockIsWriteOnceAndMirrorsRefuseWritesOnceItIsSet) {
  Board b;
  Machine& m = b.machine();
  dmiWrite(m, DMI_LPCIOE, 2, 0x3C03);
  dmiWrite(m, DMI_LPCLOCK, 4, LPCLOCK_DECODE_LOCK);
  EXPECT_TRUE(b.lpc().locked());
  dmiWrite(m, DMI_LPCLOCK, 4, 0);
  EXPECT_TRUE(b.lpc().locked());
  dmiWrite(m, DMI_LPCIOE, 2, 0);
  dmiWrite(m, DMI_LPCGEN1, 4, 0x000C0291);
  EXPECT_EQ(b.lpc().mirror().ioEnables, 0x3C03);
  EXPECT_EQ(b.lpc().mirror().generic[0], 0u);
  // Counts the writes to DMI_LPCIOE and DMI_LPCGEN1. The attempt to clear the lock has no effect
  // either, but is not counted.
  EXPECT_EQ(b.lpc().refusedWrites(), 2u);
  EXPECT_TRUE(m.events().contains("dmi decode mirror 0x2730 locked"));
  // The bridge's own registers are not behind the lock.
  configWrite(m, lpcAddress(LPC_IOE), 2, 0x0003);
  EXPECT_EQ(b.lpc().bridge().ioEnables, 0x0003);
}

TEST(TcoWatchdog, HaltBitHoldsTheTimer) {
  Board b;
  Machine& m = b.machine();
  EXPECT_FALSE(b.tco().halted());
  m.portWrite(pch_tco::TCO1_CNT, 2, pch_tco::TCO1_CNT_TMR_HLT);
  EXPECT_TRUE(b.tco().halted());
  EXPECT_EQ(m.portRead(pch_tco::TCO1_CNT, 2), pch_tco::TCO1_CNT_TMR_HLT);
}

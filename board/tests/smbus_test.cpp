// The SMBus host controller and the devices on its bus, driven as a driver does: the I/O base
// from configuration space through the PCI Express window, then port accesses.
#include <gtest/gtest.h>

#include <filesystem>

#include "board/board.h"
#include "board/devices/pci/pci_regs.h"
#include "regs/clkgen_regs.h"
#include "regs/rails_regs.h"
#include "regs/smbus_regs.h"
#include "regs/vr_regs.h"
#include "temp_path.h"

using namespace board;
using namespace clkgen;
using namespace smbus;
using namespace vr;

namespace {

// One bus takes 32 devices of 8 functions with 4096 bytes each: 32 * 8 * 0x1000 = 0x100000.
constexpr uint32_t kWindowMapSize = 0x100000;  // bus 0
// Device 31, function 4 lies at 31 * 0x8000 + 4 * 0x1000 = 0xFC000 from the start of the bus, so
// the register falls inside the mapped megabyte.
constexpr uint32_t kSmbBaseInWindow = uint32_t(pci::pcieOffset(0, 31, 4)) + SMB_BASE;

// Reads SMB_BASE the way the driver does: map bus 0 of the window, read the word, unmap.
uint16_t readSmbBase(Machine& m) {
  uint32_t handle = 0;
  uint8_t* p = m.map(pci::PCIE_WINDOW_BASE, kWindowMapSize, handle);
  // A failed map gives 0, the same as a base that was not configured; callers cannot tell the two
  // apart.
  if (!p) return 0;
  // Puts the word together from two bytes, low one first. It has to be read before the unmap,
  // after which p is no longer valid.
  uint16_t word = uint16_t(p[kSmbBaseInWindow] | p[kSmbBaseInWindow + 1] << 8);
  m.unmap(handle, p);
  return word;
}

// One byte-data transaction as the driver runs it; returns the final host status.
struct Host {
  // A reference, so a Host must not be used after its Board is gone.
  Machine& m;
  uint16_t base;

  // Reading has side effects: it takes the in-use semaphore when that is free, and each read while
  // a transaction runs uses up one of the configured busy polls. An extra call can therefore
  // change what a test sees.
  uint8_t sts() { return uint8_t(m.portRead(base + SMBHSTSTS, 1)); }
  void put(uint16_t reg, uint8_t v) { m.portWrite(uint16_t(base + reg), 1, v); }

  // Runs the steps in the order the hardware needs: claim, clear old status, set up, start, poll,
  // fetch, release. For a write, data is the byte sent; for a read it is changed on success and
  // otherwise left as it was.
  uint8_t transaction(uint8_t address, bool read, uint8_t command, uint8_t& data, unsigned polls = 0x6000) {
    // The read that finds the bit clear is also the one that takes the semaphore. After 1000
    // tries, 1 ms apart on the board's clock, it goes on without it.
    for (int i = 0; i < 1000 && (sts() & SMBHSTSTS_INUSE_STS); ++i) m.clock().advance(1);
    sts();
    // Status bits are cleared by writing ones. 0xBF is every bit but 0x40, the semaphore, which a
    // one would give back.
    put(SMBHSTSTS, 0xBF);
    put(SMBHSTCMD, command);
    // The seven address bits sit above the direction bit: 0x20 becomes 0x40 for a write and 0x41
    // for a read.
    put(SMBHSTADD, uint8_t(address << 1 | (read ? SMBHSTADD_READ : 0)));
    if (!read) put(SMBHSTDAT0, data);
    put(SMBHSTCNT, SMBHSTCNT_BYTE_DATA);
    // The protocol is written first and START added in a second write, so the log shows 0x08 and
    // then 0x48.
    put(SMBHSTCNT, SMBHSTCNT_BYTE_DATA | SMBHSTCNT_START);
    uint8_t status = 0;
    for (unsigned i = 0; i < polls; ++i) {
      // The value is not used, but the read is logged, so each poll counts as two port reads. It
      // does not move the board's clock.
      m.portRead(0xED, 1);
      status = sts();
      // 0x9E leaves out HOST_BUSY (0x01) and the semaphore (0x40), so the loop ends on completion
      // or an error and not because the host is claimed.
      if (status & 0x9E) break;
    }
    // INTR can be set together with an error bit, so it does not prove by itself that a byte
    // arrived.
    if (read && (status & SMBHSTSTS_INTR) && !(status & SMBHSTSTS_ERROR_MASK))
      data = uint8_t(m.portRead(base + SMBHSTDAT0, 1));
    release();
    return status & uint8_t(~SMBHSTSTS_INUSE_STS);  // ours, by then
  }
  // Lets the host go after a good or a failed transaction. Giving back the semaphore must come
  // last, because from then on another user may start and the status would no longer be ours to
  // clear.
  void release() {
    // The end bits are still set after a finished transaction, so one read is enough; after a hung
    // one the loop runs out at 0x3FFF reads.
    for (int i = 0; i < 0x3FFF && !(sts() & 0x1E); ++i) {
    }
    put(SMBHSTSTS, 0xBF);
    // Clears bit 0 and writes the other bits back as read.
    put(SMBAUXCTL, uint8_t(m.portRead(base + SMBAUXCTL, 1) & ~1u));
    put(SMBHSTSTS, SMBHSTSTS_INUSE_STS);
  }
  // True for INTR alone. INTR with an error bit, or a host still busy, is a failure. The value is
  // a copy because transaction() takes its data by reference.
  bool write(uint8_t address, uint8_t command, uint8_t value) {
    return transaction(address, false, command, value) == SMBHSTSTS_INTR;
  }
  // Gives 0 when the transaction fails, so a test that must tell failure from a real zero calls
  // transaction() and looks at the status.
  uint8_t read(uint8_t address, uint8_t command) {
    uint8_t v = 0;
    transaction(address, true, command, v);
    return v;
  }
};

// The mask drops the low four bits, among them the I/O space flag, leaving the port number. No
// status register is read here, so the semaphore stays free.
Host hostOf(Board& b) { return {b.machine(), uint16_t(readSmbBase(b.machine()) & 0xFFF0)}; }

}  // namespace

TEST(SmbusHost, ConfigurationSpaceGivesTheIoBaseWithTheIoSpaceBit) {
  Board b;
  EXPECT_EQ(readSmbBase(b.machine()), SMBUS_DEFAULT_BASE | SMB_BASE_IOSPACE);
  MemoryMap& mem = b.machine().memory();
  uint64_t fn = pci::PCIE_WINDOW_BASE + pci::pcieOffset(0, 31, 4);
  EXPECT_EQ(mem.read(fn + pci::PCI_VENDOR_ID, 2), pci::VENDOR_INTEL);
  EXPECT_EQ(mem.read(fn + pci::PCI_CLASS_PROG, 4) >> 8, SMBUS_CLASS_CODE >> 8);
  EXPECT_EQ(mem.read(fn + HOSTC, 1) & HOSTC_HST_EN, HOSTC_HST_EN);
  // The base is fixed by the firmware: a driver cannot move it.
  mem.write(fn + SMB_BASE, 2, 0x1000);
  EXPECT_EQ(readSmbBase(b.machine()), SMBUS_DEFAULT_BASE | SMB_BASE_IOSPACE);
  // With I/O decoding off the ports read all ones.
  EXPECT_EQ(mem.read(fn + PCICMD, 2) & PCICMD_IOSE, PCICMD_IOSE);
  mem.write(fn + PCICMD, 2, 0);
  EXPECT_EQ(b.machine().portRead(SMBUS_DEFAULT_BASE + SMBHSTCMD, 1), 0xFFu);
  b.machine().portWrite(SMBUS_DEFAULT_BASE + SMBHSTCNT, 1, SMBHSTCNT_BYTE_DATA | SMBHSTCNT_START);
  // With decoding off the START written above must not reach the controller.
  EXPECT_EQ(b.smbus().host().transactions(), 0u);
}

TEST(SmbusHost, UnconfiguredOrHiddenController) {
  {
    Board b({.settings = {"smbus.base=0"}});
    EXPECT_EQ(readSmbBase(b.machine()) & 0xFFF0, 0);
    // Nothing of the controller decodes at port 0 and up.
    for (uint16_t port = 0; port < SMBUS_IO_SIZE; ++port) EXPECT_EQ(b.machine().io().deviceAt(port), nullptr);
  }
  {
    Board b({.settings = {"smbus.hidden=true"}});
    EXPECT_EQ(readSmbBase(b.machine()), 0xFFFF);
    // The base read through hostOf() would be 0xFFF0 here, as hidden configuration space reads all
    // ones, so the port is given directly.
    Host h{b.machine(), SMBUS_DEFAULT_BASE};  // still decodes where the firmware put it
    EXPECT_TRUE(h.write(VR_SMBUS_ADDRESS, VR_CORE_VID, 0x80));
  }
  {
    // The address is that of the SMB_BASE register in the window, offset 0xFC020, so the map that
    // covers it fails and readSmbBase() returns 0.
    Board b({.settings = {"memory.fail_map_at=0xC00FC020"}});
    EXPECT_EQ(readSmbBase(b.machine()), 0);
  }
}

TEST(SmbusHost, BadSettingsAreRefused) {
  // Base 0xEFA8 would lose its last digit to the driver's 0xFFF0 mask, and a reset code of 10
  // stands for 0.10 MHz.
  for (const char* s : {"smbus.fault=sometimes", "smbus.base=0xEFA8", "smbus.base=0x60", "bclk.reset_code=10"})
    EXPECT_THROW(Board({.settings = {s}}), BoardError) << s;
}

TEST(SmbusHost, InUseSemaphoreIsTakenByReadingAndGivenBackByWritingOne) {
  Board b;
  Host h = hostOf(b);
  // The first read still shows the bit clear although it takes the semaphore; the next read shows
  // it set.
  EXPECT_EQ(h.sts() & SMBHSTSTS_INUSE_STS, 0);
  EXPECT_EQ(h.sts() & SMBHSTSTS_INUSE_STS, SMBHSTSTS_INUSE_STS);
  h.put(SMBHSTSTS, 0xBF);  // clears the others, keeps the semaphore
  EXPECT_TRUE(b.smbus().host().inUse());
  // While software holds the semaphore the firmware's claim fails too.
  EXPECT_FALSE(b.smbus().host().firmwareClaim());
  h.put(SMBHSTSTS, SMBHSTSTS_INUSE_STS);
  EXPECT_FALSE(b.smbus().host().inUse());
}

TEST(SmbusHost, ByteDataWriteAndReadReachTheRegulatorInTheDriversOrder) {
  Board b;
  Host h = hostOf(b);
  Machine& m = b.machine();
  // Marked after hostOf(), so finding the base does not count among the accesses checked below.
  size_t mark = m.log().mark();
  ASSERT_TRUE(h.write(VR_SMBUS_ADDRESS, VR_CORE_VID, 0x5A));
  EXPECT_EQ(b.vrController().reg(VR_CORE_VID), 0x5A);

  // Pairs of register offset and value; taking off the base keeps the expected list independent of
  // where the ports lie.
  std::vector<std::pair<uint16_t, uint32_t>> writes;
  for (const Access& a : m.log().of(AccessKind::PortWrite, mark))
    writes.push_back({uint16_t(a.address - h.base), uint32_t(a.value)});
  std::vector<std::pair<uint16_t, uint32_t>> expected = {
      {SMBHSTSTS, 0xBF}, {SMBHSTCMD, VR_CORE_VID}, {SMBHSTADD, 0x40}, {SMBHSTDAT0, 0x5A}, {SMBHSTCNT, 0x08},
      {SMBHSTCNT, 0x48}, {SMBHSTSTS, 0xBF},        {SMBAUXCTL, 0x00}, {SMBHSTSTS, 0x40}};
  EXPECT_EQ(writes, expected);
  // Two polls see HOST_BUSY before the transaction completes.
  EXPECT_EQ(m.log().count(AccessKind::PortRead, mark), 2u + 3u * 2u + 1u + 1u);

  EXPECT_EQ(h.read(VR_SMBUS_ADDRESS, VR_CORE_VID), 0x5A);
  EXPECT_EQ(b.smbus().host().transactions(), 2u);
  EXPECT_FALSE(b.smbus().host().inUse());
}

TEST(SmbusHost, HostBusyLastsTheConfiguredPolls) {
  for (uint32_t polls : {0u, 1u, 5u}) {
    Board b({.settings = {"smbus.busy_polls=" + std::to_string(polls)}});
    Host h = hostOf(b);
    // Sets the registers directly and skips transaction(), whose own polling would use up the busy
    // reads counted here.
    h.put(SMBHSTCMD, VR_CORE_VID);
    h.put(SMBHSTADD, VR_SMBUS_ADDRESS << 1 | 1);
    h.put(SMBHSTCNT, SMBHSTCNT_BYTE_DATA | SMBHSTCNT_START);
    for (uint32_t i = 0; i < polls; ++i)
      EXPECT_EQ(h.sts() & (SMBHSTSTS_HOST_BUSY | SMBHSTSTS_INTR), SMBHSTSTS_HOST_BUSY);
    // The read after the last busy one shows completion: with 5 polls, the sixth read. With 0 the
    // first read already does.
    EXPECT_EQ(h.sts() & (SMBHSTSTS_HOST_BUSY | SMBHSTSTS_INTR), SMBHSTSTS_INTR);
    EXPECT_EQ(b.machine().portRead(h.base + SMBHSTDAT0, 1), 0xBFu);
  }
}

TEST(SmbusHost, FailedTransactionsPostTheirErrorBitsAndChangeNothing) {
  struct Case {
    std::vector<std::string> settings;
    // An address at which no device answers, such as 0x33, gives the same status as a device told
    // to refuse by smbus.nack.
    uint8_t address;
    uint8_t status;
  } cases[] = {
      {{}, 0x33, SMBHSTSTS_DEV_ERR | SMBHSTSTS_INTR},  // nobody at the address
      {{"smbus.nack=0x20"}, VR_SMBUS_ADDRESS, SMBHSTSTS_DEV_ERR | SMBHSTSTS_INTR},
      {{"smbus.fault=dev_err"}, VR_SMBUS_ADDRESS, SMBHSTSTS_DEV_ERR | SMBHSTSTS_INTR},
      {{"smbus.fault=bus_err"}, VR_SMBUS_ADDRESS, SMBHSTSTS_BUS_ERR | SMBHSTSTS_INTR},
      {{"smbus.fault=failed"}, VR_SMBUS_ADDRESS, SMBHSTSTS_FAILED | SMBHSTSTS_INTR},
      {{"smbus.fault=bus_err", "smbus.error_sets_intr=false"}, VR_SMBUS_ADDRESS, SMBHSTSTS_BUS_ERR},
      {{"smbus.nack=0x20", "smbus.error_sets_intr=false"}, VR_SMBUS_ADDRESS, SMBHSTSTS_DEV_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.empty() ? "absent device" : c.settings.back());
    Board b({.settings = c.settings});
    Host h = hostOf(b);
    uint8_t data = 0x11;
    EXPECT_EQ(h.transaction(c.address, false, VR_CORE_VID, data), c.status);
    // 0xBF is what this register holds on a fresh board, so the failed write has not reached it.
    // It has nothing to do with the equal number used to clear the status.
    EXPECT_EQ(b.vrController().reg(VR_CORE_VID), 0xBF);
    // This 0 is not sent, as a read does not write SMBHSTDAT0. The register therefore still holds
    // 0x11 from the write before.
    data = 0;
    EXPECT_EQ(h.transaction(c.address, true, VR_CORE_VID, data), c.status);
    // The data register still holds what the driver last wrote, not a byte from the bus.
    EXPECT_EQ(b.machine().portRead(h.base + SMBHSTDAT0, 1), 0x11u);
    EXPECT_FALSE(b.smbus().host().inUse());
  }
}

TEST(SmbusHost, UnimplementedRegistersAndProtocolsAreDeviceErrors) {
  Board b;
  Host h = hostOf(b);
  uint8_t data = 0;
  EXPECT_EQ(h.transaction(VR_SMBUS_ADDRESS, true, 0x70, data), SMBHSTSTS_DEV_ERR | SMBHSTSTS_INTR);
  // transaction() gave the semaphore back, so this read takes it again before the registers are
  // set by hand.
  h.sts();
  h.put(SMBHSTADD, VR_SMBUS_ADDRESS << 1 | 1);
  h.put(SMBHSTCNT, SMBHSTCNT_WORD_DATA | SMBHSTCNT_START);
  // Uses up the two busy polls of a default board, so the next read shows the outcome.
  h.sts(), h.sts();
  EXPECT_EQ(h.sts() & 0x1F, SMBHSTSTS_DEV_ERR | SMBHSTSTS_INTR);
}

TEST(SmbusHost, FaultAppliesOnlyToTheListedTransactions) {
  Board b({.settings = {"smbus.fault=dev_err", "smbus.fault_at=2,4"}});
  Host h = hostOf(b);
  std::vector<bool> ok;
  ok.reserve(5);
  for (int i = 0; i < 5; ++i) ok.push_back(h.write(VR_SMBUS_ADDRESS, VR_CORE_VID, uint8_t(0x60 + i)));
  // Transactions are counted from 1, so the second and fourth fail. The fifth, with 0x60 + 4,
  // leaves 0x64 in the register.
  EXPECT_EQ(ok, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(b.vrController().reg(VR_CORE_VID), 0x64);
}

TEST(SmbusHost, HungTransactionTimesOutOnTheBoardClockOrWhenKilled) {
  {
    Board b({.settings = {"smbus.fault=hang"}});
    Host h = hostOf(b);
    uint8_t data = 0x77;
    // However long the driver polls, the transaction stays busy: the board's clock has not moved.
    EXPECT_EQ(h.transaction(VR_SMBUS_ADDRESS, false, VR_CORE_VID, data), SMBHSTSTS_HOST_BUSY);
    EXPECT_TRUE(b.smbus().host().busy());
    // One millisecond short of the limit the host is still busy, and the next one ends it. This
    // works because the polling above did not advance the clock.
    b.machine().clock().advance(SMBUS_TTIMEOUT_MS - 1);
    EXPECT_TRUE(b.smbus().host().busy());
    b.machine().clock().advance(1);
    EXPECT_FALSE(b.smbus().host().busy());
    EXPECT_TRUE(b.machine().events().contains("smbus transaction to 0x20 timed out"));
    EXPECT_EQ(h.sts() & 0x1F, SMBHSTSTS_DEV_ERR | SMBHSTSTS_INTR);
    EXPECT_EQ(b.vrController().reg(VR_CORE_VID), 0xBF);
  }
  {
    // A limit of 0 turns the timeout off: after 10000 ms the transaction is still busy and has to
    // be killed.
    Board b({.settings = {"smbus.fault=hang", "smbus.timeout_ms=0", "smbus.error_sets_intr=false"}});
    Host h = hostOf(b);
    h.put(SMBHSTCNT, SMBHSTCNT_BYTE_DATA | SMBHSTCNT_START);
    b.machine().clock().advance(10000);
    EXPECT_TRUE(b.smbus().host().busy());
    h.put(SMBHSTCNT, SMBHSTCNT_KILL);
    // FAILED stands alone because smbus.error_sets_intr is false on this board.
    EXPECT_EQ(h.sts() & 0x1F, SMBHSTSTS_FAILED);
    EXPECT_EQ(b.machine().portRead(h.base + SMBHSTCNT, 1), SMBHSTCNT_KILL);
  }
}

TEST(SmbusHost, FirmwareHoldingTheSemaphoreKeepsTheBusBusyUntilItLetsGo) {
  Board b({.settings = {"smbus.firmware_holds_ms=0xFFFFFFFF"}});
  Host h = hostOf(b);
  EXPECT_EQ(h.sts() & SMBHSTSTS_INUSE_STS, SMBHSTSTS_INUSE_STS);
  h.put(SMBHSTSTS, SMBHSTSTS_INUSE_STS);  // not software's to give back
  EXPECT_EQ(h.sts() & SMBHSTSTS_INUSE_STS, SMBHSTSTS_INUSE_STS);
  // A driver that waits out its tries and goes on regardless still gets its transaction through.
  EXPECT_TRUE(h.write(VR_SMBUS_ADDRESS, VR_CORE_LLC_A, 0x44));
  // The wait for the semaphore used all its 1000 tries of 1 ms, and the rest of the transaction
  // took no board time.
  EXPECT_EQ(b.machine().clock().now(), 1000u);
  EXPECT_EQ(b.vrController().reg(VR_CORE_LLC_A), 0x44);
  // The release at the end of the write did not take the firmware's claim away.
  EXPECT_TRUE(b.smbus().host().inUse());

  Board later({.settings = {"smbus.firmware_holds_ms=20"}});
  Host h2 = hostOf(later);
  EXPECT_TRUE(h2.write(VR_SMBUS_ADDRESS, VR_CORE_LLC_A, 0x44));
  EXPECT_EQ(later.machine().clock().now(), 20u);  // the claim waited for the firmware to let go
}

TEST(SmbusHost, FirmwareRunTimePathTakesTheSemaphoreLikeSoftware) {
  Board b;
  Host h = hostOf(b);
  EXPECT_EQ(h.sts() & SMBHSTSTS_INUSE_STS, 0);  // now ours
  // The firmware's run-time path waits for the semaphore as well.
  EXPECT_FALSE(b.smbus().host().firmwareWriteByte(VR_SMBUS_ADDRESS, VR_CORE_LLC_A, 0x22));
  h.put(SMBHSTSTS, SMBHSTSTS_INUSE_STS);
  EXPECT_TRUE(b.smbus().host().firmwareWriteByte(VR_SMBUS_ADDRESS, VR_CORE_LLC_A, 0x22));
  EXPECT_EQ(b.vrController().reg(VR_CORE_LLC_A), 0x22);
  // The firmware gives the semaphore back after its write, so software can claim it next.
  EXPECT_FALSE(b.smbus().host().inUse());
}

TEST(SmbusHost, FirmwareTransactionInProgressIgnoresSoftwareStarts) {
  Board b({.settings = {"smbus.firmware_holds_ms=0xFFFFFFFF", "smbus.firmware_busy=true"}});
  Host h = hostOf(b);
  uint8_t data = 0x44;
  EXPECT_EQ(h.transaction(VR_SMBUS_ADDRESS, false, VR_CORE_LLC_A, data), SMBHSTSTS_HOST_BUSY);
  EXPECT_EQ(b.smbus().host().transactions(), 0u);
  // 0x88 is the register's start value: the driver's START was ignored and 0x44 did not arrive.
  EXPECT_EQ(b.vrController().reg(VR_CORE_LLC_A), 0x88);
  // Ends both the firmware's claim and its transaction, after which the same write succeeds.
  b.smbus().host().firmwareVacate();
  EXPECT_TRUE(h.write(VR_SMBUS_ADDRESS, VR_CORE_LLC_A, 0x44));
}

TEST(VrController, ResetStateAndWhatTheRailsPutOut) {
  for (bool absolute : {true, false}) {
    Board b({.settings = {std::string("vr.absolute_mode=") + (absolute ? "true" : "false")}});
    Host h = hostOf(b);
    VrController& vr = b.vrController();
    EXPECT_EQ(h.read(VR_SMBUS_ADDRESS, VR_CORE_MODE1) & VR_MODE1_VID_MODE, absolute ? VR_MODE1_VID_MODE : 0);
    EXPECT_EQ(h.read(VR_SMBUS_ADDRESS, VR_GFX_MODE1) & VR_MODE1_VID_MODE, absolute ? VR_MODE1_VID_MODE : 0);
    EXPECT_EQ(vr.millivolts(VrController::Rail::Core), 1200u);
    EXPECT_EQ(vr.millivolts(VrController::Rail::Graphics), 1100u);
    EXPECT_EQ(vr.loadLineLevel(VrController::Rail::Core), 4u);
    // The mode strap is not software's to change.
    EXPECT_TRUE(h.write(VR_SMBUS_ADDRESS, VR_CORE_MODE1, 0));
    // The write was acknowledged, yet the mode bit keeps the value set by the knob.
    EXPECT_EQ(vr.reg(VR_CORE_MODE1), absolute ? VR_MODE1_VID_MODE : 0);
  }
}

TEST(VrController, VidOverrideAndOffsetsSetTheRail) {
  struct Case {
    uint8_t mode1, mode2, vid, offset;
    // With the override on, a VID gives 245 mV plus 5 mV a step: 71 gives 600 and 255 gives 1520,
    // and an offset of 36 steps adds 180 to make 1700. The offset is signed, so 0x81 is -127
    // steps, or 635 mV less. VID 0 switches the rail off whatever the offset.
    uint32_t mv;
  } cases[] = {
      {0, 0, 0x47, 0x00, 1200},                                       // the processor's request rules
      {VR_MODE1_VID_OVERRIDE, 0, 0x47, 0x00, 600},                    // VID 71
      {VR_MODE1_VID_OVERRIDE, 0, 0xFF, 0x24, 1520},                   // offset not enabled
      {VR_MODE1_VID_OVERRIDE, VR_MODE2_OFFSET_EN, 0xFF, 0x24, 1700},  // VID 0xFF plus 36 steps
      {0, VR_MODE2_OFFSET_EN, 0x47, 0x81, 1200 - 127 * 5},            // offset mode, -127 steps
      {0, VR_MODE2_OFFSET_EN, 0x47, 0x7F, 1200 + 127 * 5},
      {VR_MODE1_VID_OVERRIDE, VR_MODE2_OFFSET_EN, 0x00, 0x10, 0},  // VID 0: off
  };
  for (const Case& c : cases) {
    Board b;
    Host h = hostOf(b);
    h.write(VR_SMBUS_ADDRESS, VR_CORE_MODE1, c.mode1);
    h.write(VR_SMBUS_ADDRESS, VR_CORE_MODE2, c.mode2);
    h.write(VR_SMBUS_ADDRESS, VR_CORE_VID, c.vid);
    // All four offset registers get the same value, so the result does not depend on which of them
    // is in force.
    for (uint8_t r = VR_CORE_OFFSET_PS0; r <= VR_CORE_OFFSET_PS3; ++r) h.write(VR_SMBUS_ADDRESS, r, c.offset);
    // The casts print the bytes as numbers; a uint8_t would come out as a character.
    EXPECT_EQ(b.vrController().millivolts(VrController::Rail::Core), c.mv)
        << int(c.mode1) << "/" << int(c.mode2) << "/" << int(c.vid) << "/" << int(c.offset);
    EXPECT_EQ(b.vrController().millivolts(VrController::Rail::Graphics), 1100u);
  }
}

TEST(VrController, LoadLineLevelsAndPowerPhaseRegisters) {
  Board b;
  Host h = hostOf(b);
  VrController& vr = b.vrController();
  h.write(VR_SMBUS_ADDRESS, VR_CORE_LLC_A, 0x99);
  EXPECT_EQ(vr.loadLineLevel(VrController::Rail::Core), 0u);  // the two loops disagree
  h.write(VR_SMBUS_ADDRESS, VR_CORE_LLC_B, 0x99);
  EXPECT_EQ(vr.loadLineLevel(VrController::Rail::Core), 3u);
  h.write(VR_SMBUS_ADDRESS, VR_GFX_LLC, 0x00);
  EXPECT_EQ(vr.loadLineLevel(VrController::Rail::Graphics), 8u);
  h.write(VR_SMBUS_ADDRESS, VR_GFX_LLC, 0x12);
  // Level 0 means no valid level. The two hex digits of 0x12 differ, while 0x99 and 0x00 repeat
  // theirs.
  EXPECT_EQ(vr.loadLineLevel(VrController::Rail::Graphics), 0u);

  // The phase-shedding field shares its register with bits the firmware owns.
  EXPECT_EQ(h.read(VR_SMBUS_ADDRESS, VR_PHASE_CFG), 0x83);
  EXPECT_EQ(h.read(VR_SMBUS_ADDRESS, VR_PHASE_GAIN_A), 0x33);
  EXPECT_EQ(h.read(VR_SMBUS_ADDRESS, VR_PHASE_GAIN_B), 0x33);
  for (uint8_t r : {VR_PHASE_TH1, VR_PHASE_TH2, VR_PHASE_TH3, VR_PHASE_TH4, VR_PHASE_TH5}) {
    EXPECT_TRUE(h.write(VR_SMBUS_ADDRESS, r, 0x33));
    EXPECT_EQ(vr.reg(r), 0x33);
  }
  EXPECT_FALSE(vr.allPhases());
  h.write(VR_SMBUS_ADDRESS, VR_CORE_MODE1, VR_MODE1_ALL_PHASE);
  // One bit is not enough: all phases run when ALL_PHASE in the first mode register and SHED_DIS
  // in the second are both set.
  EXPECT_FALSE(vr.allPhases());
  h.write(VR_SMBUS_ADDRESS, VR_CORE_MODE2, VR_MODE2_SHED_DIS);
  EXPECT_TRUE(vr.allPhases());
}

TEST(VrController, RegistersSurviveInTheStateDirectory) {
  std::string dir = testTempPath("vr-state");
  // Registers saved by an earlier run would otherwise be loaded into the first board.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    Board b({.stateDirectory = dir});
    Host h = hostOf(b);
    h.write(VR_SMBUS_ADDRESS, VR_CORE_VID, 0x60);
    h.write(rails::RAILS_SMBUS_ADDRESS, rails::RAILS_VDDQ, 0x0A);
  }
  // The mode bit comes from this board's setting, while the other registers come from the saved
  // state.
  Board again({.settings = {"vr.absolute_mode=false"}, .stateDirectory = dir});
  EXPECT_EQ(again.vrController().reg(VR_CORE_VID), 0x60);
  EXPECT_EQ(again.vrController().reg(VR_CORE_MODE1) & VR_MODE1_VID_MODE, 0);  // the strap follows the board
  EXPECT_EQ(again.railController().reg(rails::RAILS_VDDQ), 0x0A);
}

TEST(RailController, SignAndMagnitudeStepsFromNominal) {
  using namespace rails;
  struct Case {
    uint8_t reg, value;
    // Bit 7 is the sign, set for down, and the low seven bits count steps. On VDDQ a step is 5 mV,
    // so 0x8A is ten steps below 1.2 V: 1150000. On the other two it is 10 mV. 0x80 is minus zero
    // and stays at nominal.
    uint32_t uv;
  } cases[] = {
      {RAILS_VDDQ, 0x00, 1200000},   {RAILS_VDDQ, 0x8A, 1150000},    {RAILS_VDDQ, 0x0A, 1250000},
      {RAILS_VDDQ, 0x80, 1200000},   {RAILS_VCCIN, 0x1E, 2100000},   {RAILS_VCCIN, 0x9E, 1500000},
      {RAILS_VTT_PLL, 0x99, 800000}, {RAILS_VTT_PLL, 0x4B, 1800000},
  };
  Board b;
  Host h = hostOf(b);
  for (const Case& c : cases) {
    ASSERT_TRUE(h.write(RAILS_SMBUS_ADDRESS, c.reg, c.value));
    EXPECT_EQ(b.railController().microvolts(c.reg), c.uv) << int(c.reg) << "=" << int(c.value);
    EXPECT_EQ(h.read(RAILS_SMBUS_ADDRESS, c.reg), c.value);
  }
  uint8_t data = 0;
  EXPECT_EQ(h.transaction(RAILS_SMBUS_ADDRESS, true, 0x04, data), SMBHSTSTS_DEV_ERR | SMBHSTSTS_INTR);
}

TEST(ClockGenerator, FrequencyTakesEffectWithTheHighByteAndStaysInRange) {
  Board b;
  Host h = hostOf(b);
  ClockGenerator& clk = b.clockGenerator();
  EXPECT_EQ(clk.bclkKhz(), 100000u);
  EXPECT_TRUE(h.write(CLKGEN_SMBUS_ADDRESS, CLKGEN_BCLK_LO, 0x4C));  // 10060 = 0x274C: 100.60 MHz
  // The low byte is held back until the high byte arrives, so the clock does not run at a
  // half-written value.
  EXPECT_EQ(clk.bclkKhz(), 100000u);
  EXPECT_TRUE(h.write(CLKGEN_SMBUS_ADDRESS, CLKGEN_BCLK_HI, 0x27));
  EXPECT_EQ(clk.bclkKhz(), 100600u);
  EXPECT_TRUE(h.write(CLKGEN_SMBUS_ADDRESS, CLKGEN_BCLK_LO, 0x00));
  // The pair would now be 0x0000. The high byte is refused on the bus, the frequency stays, and
  // the high byte still reads 0x27.
  EXPECT_FALSE(h.write(CLKGEN_SMBUS_ADDRESS, CLKGEN_BCLK_HI, 0x00));  // 0 Hz refused
  EXPECT_EQ(clk.bclkKhz(), 100600u);
  EXPECT_TRUE(b.machine().events().contains("bclk generator refused 0.00 MHz"));
  EXPECT_EQ(h.read(CLKGEN_SMBUS_ADDRESS, CLKGEN_BCLK_HI), 0x27);

  // The setting's default, its ends, and one past the end.
  EXPECT_TRUE(clk.applySetting(6000));
  // The setting counts 10 kHz steps from 40 MHz: 40000 + 6000 * 10 = 100000 kHz. Its upper end is
  // 40000 + 49800 * 10 = 538000.
  EXPECT_EQ(clk.bclkKhz(), 100000u);
  EXPECT_TRUE(clk.applySetting(0));
  EXPECT_EQ(clk.bclkKhz(), 40000u);
  EXPECT_TRUE(clk.applySetting(49800));
  EXPECT_EQ(clk.bclkKhz(), 538000u);
  EXPECT_FALSE(clk.applySetting(49801));
  EXPECT_EQ(clk.bclkKhz(), 538000u);

  // Unlike the setting, the reset code is the frequency itself in units of 10 kHz: 9980 gives
  // 99800 kHz.
  Board slow({.settings = {"bclk.reset_code=9980"}});
  EXPECT_EQ(slow.clockGenerator().bclkKhz(), 99800u);
}

TEST(BoardRails, PadDrivenHighRaisesItsRailByATenthOfAVolt) {
  Board b;
  BoardRails& rails = b.boardRails();
  struct Case {
    uint32_t pad;
    uint32_t nominal;
  } cases[] = {{0x08000014, 1800}, {0x08000013, 820}, {0x08000015, 1050}, {0x08110015, 1800}};
  for (const Case& c : cases) {
    auto rail = BoardRails::railForPad(c.pad);
    ASSERT_TRUE(rail.has_value());
    EXPECT_EQ(rails.millivolts(*rail), c.nominal);
    rails.setPadHigh(*rail, true);
    EXPECT_EQ(rails.millivolts(*rail), c.nominal + 100);
  }
  rails.setPadHigh(BoardRails::Rail::PchCore, false);
  EXPECT_EQ(rails.millivolts(BoardRails::Rail::PchCore), 820u);
  // Lowering one pad leaves the other rails alone: this one still has its extra 100 mV from the
  // loop.
  EXPECT_EQ(rails.millivolts(BoardRails::Rail::Pch1v8Primary), 1900u);
  EXPECT_FALSE(BoardRails::railForPad(0x08000016).has_value());
}

TEST(SmbusHost, ObserversSeeEachSoftwareTransactionAsItStarts) {
  Board b({.settings = {"smbus.nack=0x10"}});
  std::vector<SmbusTransfer> seen;
  // Runs inside the port write that starts the transaction, and the transfer is copied because the
  // tests look at it later.
  b.smbus().host().observe([&](const SmbusTransfer& t) { seen.push_back(t); });
  Host h = hostOf(b);
  h.write(VR_SMBUS_ADDRESS, VR_CORE_LLC_A, 0x66);
  h.read(VR_SMBUS_ADDRESS, VR_CORE_LLC_A);
  h.read(rails::RAILS_SMBUS_ADDRESS, rails::RAILS_VDDQ);
  b.smbus().host().firmwareWriteByte(VR_SMBUS_ADDRESS, VR_CORE_LLC_B, 0x66);  // not software's
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].number, 1u);
  EXPECT_FALSE(seen[0].read);
  EXPECT_EQ(seen[0].command, VR_CORE_LLC_A);
  EXPECT_EQ(seen[0].data, 0x66);
  EXPECT_EQ(seen[0].status, SMBHSTSTS_INTR);
  EXPECT_TRUE(seen[1].read);
  // For a read, data is the byte the device returned, already known when the observer is called; a
  // refused read shows 0.
  EXPECT_EQ(seen[1].data, 0x66);
  EXPECT_EQ(seen[2].address, rails::RAILS_SMBUS_ADDRESS);
  EXPECT_EQ(seen[2].data, 0);
  // The observer gets the bare error, without the INTR bit that a default board adds in the status
  // register.
  EXPECT_EQ(seen[2].status, SMBHSTSTS_DEV_ERR);
}

TEST(SmbusHost, BoardDescriptionShowsTheControllerAndItsBus) {
  Board b;
  std::string text = b.describe();
  // Each piece may stand anywhere in the text, so the order of the description is not checked. A
  // miss prints the piece and the whole text.
  for (const char* part : {"efa0-efbf  smbus host", "0x10 rail controller", "0x20 vr controller", "0x69 bclk generator",
                           "core 1200 mV (LLC level 4, phase shedding)", "BCLK 100.00 MHz", "pch core 820 mV"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

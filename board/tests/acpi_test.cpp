/*
 * Checks the ACPI side of the board as an operating system would see it, through physical memory
 * and I/O ports. The table tests follow the addresses from the root pointer and look for named
 * constants in the DSDT's bytes. The power management tests read and write the PM1 registers. The
 * global lock tests play the software owner against the firmware's agent on the same FACS word;
 * each failed attempt advances the virtual clock, and that is what lets the firmware's scheduled
 * steps happen.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "board/board.h"
#include "board/tests/firmware_driver.h"

using namespace board;
using namespace board::test;

namespace {

// The sum wraps at 256. A table carries a checksum byte chosen to make the whole come to 0, as
// 0xF0 + 0x10 does.
uint8_t sum(const uint8_t* p, size_t n) {
  uint8_t s = 0;
  for (size_t i = 0; i < n; ++i) s = uint8_t(s + p[i]);
  return s;
}

// The physical search an operating system makes: the legacy BIOS area for the root pointer.
uint64_t findRsdp(Machine& m) {
  Mapped area(m, LEGACY_BIOS_AREA_BASE, LEGACY_BIOS_AREA_SIZE);
  // Stopping at i + 8 keeps the comparison inside the mapped area.
  for (uint32_t i = 0; i + 8 <= LEGACY_BIOS_AREA_SIZE; ++i)
    if (std::memcmp(area.get() + i, "RSD PTR ", 8) == 0) return LEGACY_BIOS_AREA_BASE + i;
  // 0 stands for not found, which the caller's comparison with RSDP_ADDRESS turns into a failure.
  return 0;
}

// Offset of the named 32-bit constant in AML: Name op, the four letters, the dword prefix.
int64_t amlName(const std::vector<uint8_t>& aml, const char* name) {
  // A match takes 10 bytes: 1 for the op, 4 for the name, 1 for the prefix and 4 for the value, so
  // the value can be read without another bounds check.
  for (size_t i = 0; i + 10 <= aml.size(); ++i)
    if (aml[i] == 0x08 && std::memcmp(&aml[i + 1], name, 4) == 0 && aml[i + 5] == 0x0C) return int64_t(i);
  return -1;
}

}  // namespace

TEST(AcpiTables, ChainFromTheRootPointerWithLengthsAndChecksums) {
  Board b;
  Machine& m = b.machine();
  uint64_t rsdp = findRsdp(m);
  ASSERT_EQ(rsdp, RSDP_ADDRESS);
  auto root = readPhysical(m, rsdp, sizeof(AcpiRsdp));
  EXPECT_EQ(sum(root.data(), root.size()), 0);
  EXPECT_EQ(root[15], 0);  // revision 0: RSDT only
  uint32_t rsdtAddress;
  std::memcpy(&rsdtAddress, &root[16], 4);
  ASSERT_EQ(rsdtAddress, RSDT_ADDRESS);

  struct Expect {
    uint64_t address;
    const char* sig;
    uint32_t length;
  };
  // The RSDT's 40 bytes are the 36-byte table header and one 4-byte pointer, the FADT's.
  const Expect tables[] = {{RSDT_ADDRESS, "RSDT", 40}, {FADT_ADDRESS, "FACP", 116}};
  for (const auto& t : tables) {
    auto bytes = readPhysical(m, t.address, t.length);
    EXPECT_EQ(std::memcmp(bytes.data(), t.sig, 4), 0) << t.sig;
    uint32_t length;
    std::memcpy(&length, &bytes[4], 4);
    EXPECT_EQ(length, t.length) << t.sig;
    EXPECT_EQ(sum(bytes.data(), bytes.size()), 0) << t.sig;
    // signature() is given an array of 5 characters, so sig must point to a four-letter literal
    // with its ending zero.
    const FirmwareTables::Table* published = m.tables().find(signature(*reinterpret_cast<const char(*)[5]>(t.sig)));
    ASSERT_NE(published, nullptr) << t.sig;
    EXPECT_EQ(published->physical, t.address);
    EXPECT_EQ(published->length, t.length);
  }

  Mapped rsdt(m, RSDT_ADDRESS, 40);
  // Offset 36 is the first byte after the common header, where the RSDT's entries begin.
  EXPECT_EQ(rsdt.u32(36), FADT_ADDRESS);
  Mapped fadt(m, FADT_ADDRESS, 116);
  EXPECT_EQ(fadt.u32(36), FACS_ADDRESS);
  EXPECT_EQ(fadt.u32(40), DSDT_ADDRESS);
  EXPECT_EQ(fadt.u32(48), APM_CNT);
  EXPECT_EQ(fadt.u32(56), PMBASE);
  Mapped facs(m, FACS_ADDRESS, 64);
  EXPECT_EQ(std::memcmp(facs.get(), "FACS", 4), 0);
  EXPECT_EQ(facs.u32(4), 64u);
  EXPECT_EQ(facs.u32(16), 0u);  // the global lock starts free

  // The length comes from the firmware's own list because the DSDT has no fixed size in this test.
  auto dsdt = readPhysical(m, DSDT_ADDRESS, m.tables().find(signature("DSDT"))->length);
  EXPECT_EQ(std::memcmp(dsdt.data(), "DSDT", 4), 0);
  EXPECT_EQ(sum(dsdt.data(), dsdt.size()), 0);
}

TEST(AcpiTables, DsdtNamesTheBuffersAsDwordConstantsWhenPublished) {
  // All four combinations run, so that one knob cannot change what the other publishes unnoticed.
  for (bool kpfb : {true, false}) {
    for (bool anvm : {true, false}) {
      SCOPED_TRACE(testing::Message() << "kpfb " << kpfb << " anvm " << anvm);
      Board b({.settings = {std::string("acpi.publish_kpfb=") + (kpfb ? "1" : "0"),
                            std::string("acpi.publish_anvm=") + (anvm ? "1" : "0")}});
      Machine& m = b.machine();
      auto aml = readPhysical(m, DSDT_ADDRESS, m.tables().find(signature("DSDT"))->length);
      struct Row {
        const char* name;
        bool published;
        uint64_t address;
      };
      for (const Row& r :
           {Row{"RAMB", true, RAMB_ADDRESS}, Row{"KPFB", kpfb, KPFB_ADDRESS}, Row{"ANVM", anvm, ANVM_ADDRESS}}) {
        int64_t at = amlName(aml, r.name);
        ASSERT_EQ(at >= 0, r.published) << r.name;
        if (at < 0) continue;
        uint32_t value;
        // The value starts 6 bytes in, after the op, the name and the prefix.
        std::memcpy(&value, &aml[at + 6], 4);
        EXPECT_EQ(value, r.address) << r.name;
      }
      Mapped kpfbRecord(m, KPFB_ADDRESS, sizeof(KpfbRecord));
      // An unpublished buffer must also have its pointers left at 0, not just its name left out of
      // the DSDT.
      EXPECT_EQ(kpfbRecord.u32(offsetof(KpfbRecord, flashParams)), kpfb ? FW_FLASH_PARAMS_ADDRESS : 0u);
      EXPECT_EQ(kpfbRecord.u32(offsetof(KpfbRecord, chunkData)), kpfb ? FW_CHUNK_DATA_ADDRESS : 0u);
      Mapped anvmRecord(m, ANVM_ADDRESS, sizeof(AnvmRecord));
      EXPECT_EQ(anvmRecord.u32(offsetof(AnvmRecord, data)), anvm ? FW_VAR_DATA_ADDRESS : 0u);
    }
  }
}

TEST(AcpiPm, EventBlockReadsStatusAndEnableAsOneDword) {
  for (bool gblEn : {true, false}) {
    Board b({.settings = {std::string("pm.gbl_en=") + (gblEn ? "true" : "false")}});
    Machine& m = b.machine();
    // The 4-byte read spans status and enable; the 1-byte read below reaches the enable register
    // alone, and both must follow the knob.
    EXPECT_EQ((m.portRead(PMBASE, 4) & PM1_EVT_GBL_EN) != 0, gblEn);
    EXPECT_EQ((m.portRead(PMBASE + PM1_EN, 1) & PM1_EN_GBL) != 0, gblEn);
  }
}

TEST(AcpiPm, StatusBitsClearOnWritingOneAndTheTimerFollowsTheClock) {
  Board b;
  Machine& m = b.machine();
  b.acpiPm().setStatus(PM1_STS_GBL | PM1_STS_PWRBTN);
  // Writing a one clears only that bit, so the power button's status must survive.
  m.portWrite(PMBASE + PM1_STS, 1, PM1_STS_GBL);
  EXPECT_EQ(m.portRead(PMBASE + PM1_STS, 2), PM1_STS_PWRBTN);
  uint32_t t0 = m.portRead(PMBASE + PM1_TMR, 4);
  m.clock().advance(1000);
  // 1000 ms on the virtual clock is one second, hence exactly PM_TIMER_HZ ticks.
  EXPECT_EQ(m.portRead(PMBASE + PM1_TMR, 4) - t0, PM_TIMER_HZ);
  raiseSmi(m, SMI_ACPI_ENABLE);
  EXPECT_EQ(m.portRead(PMBASE + PM1_CNT, 2) & PM1_CNT_SCI_EN, PM1_CNT_SCI_EN);
}

namespace {

// The lock protocol as software runs it on the FACS word: compare-and-exchange to Owned (with
// Pending while another owner has it), one millisecond of sleep between attempts.
bool acquire(Machine& m, uint32_t tries) {
  Mapped facs(m, FACS_ADDRESS, 24);
  auto* word = reinterpret_cast<uint32_t*>(facs.get() + 16);
  uint32_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  for (uint32_t i = 0; i < tries; ++i) {
    // 3 is Owned with Pending, for a lock somebody holds; 2 is Owned alone, for a free one.
    uint32_t expected = old, desired = (old & GLOBAL_LOCK_OWNED) ? 3 : 2;
    // A failed exchange stores the word's current value in old, so that attempt only refreshes
    // what the next one expects.
    bool swapped = __atomic_compare_exchange_n(word, &old, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    if (swapped) old = expected;
    // Swapping a held word from 2 to 3 merely leaves the Pending mark; the lock is won only if the
    // replaced value was not Owned.
    if (swapped && !(expected & GLOBAL_LOCK_OWNED)) return true;
    // The sleep is virtual, and advancing the clock runs the firmware's due events, including its
    // release.
    m.clock().advance(1);
  }
  return false;
}

void release(Machine& m) {
  Mapped facs(m, FACS_ADDRESS, 24);
  auto* word = reinterpret_cast<uint32_t*>(facs.get() + 16);
  uint32_t old = __atomic_load_n(word, __ATOMIC_SEQ_CST);
  // Clears Owned and Pending together. A failed exchange reloads old, so after the loop old is the
  // value that was replaced and still shows whether someone waited.
  while (!__atomic_compare_exchange_n(word, &old, old & ~3u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  if (!(old & GLOBAL_LOCK_PENDING)) return;
  // Each step reads one byte and writes it back with the bit added, which makes the three port
  // writes a test below counts.
  for (auto [port, bit] : {std::pair{PMBASE + 2, 0x20}, {PMBASE, 0x20}, {PMBASE + 0x30, 0x80}})
    m.portWrite(uint16_t(port), 1, m.portRead(uint16_t(port), 1) | bit);
}

uint32_t lockWord(Board& b) { return b.firmware().lock().word(); }

}  // namespace

TEST(GlobalLock, FirmwareHoldsThenReleasesOnTheVirtualClock) {
  Board b({.settings = {"lock.firmware_holds=true", "lock.firmware_release_ms=25"}});
  Machine& m = b.machine();
  EXPECT_EQ(lockWord(b), GLOBAL_LOCK_OWNED);
  ASSERT_TRUE(acquire(m, 3000));
  EXPECT_EQ(lockWord(b), GLOBAL_LOCK_OWNED);
  EXPECT_GE(m.clock().now(), 25u);
  // The attempt after the release may fail just to refresh old, and the next one comes a
  // millisecond later, so the bound leaves room past 25.
  EXPECT_LE(m.clock().now(), 27u);
  EXPECT_TRUE(m.events().contains("firmware: released the global lock"));
  // The waiter's Pending bit made the firmware signal it.
  EXPECT_TRUE(m.events().contains("firmware: signalled the waiting owner (GBL_STS)"));
  EXPECT_EQ(m.portRead(PMBASE + PM1_STS, 2) & PM1_STS_GBL, PM1_STS_GBL);
}

TEST(GlobalLock, FirmwareThatNeverReleasesOutlastsTheTries) {
  Board b({.settings = {"lock.firmware_holds=true"}});
  Machine& m = b.machine();
  EXPECT_FALSE(acquire(m, 3000));
  EXPECT_EQ(lockWord(b), GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING);
  // Each of the 3000 failed attempts cost one millisecond.
  EXPECT_EQ(m.clock().now(), 3000u);
}

TEST(GlobalLock, FirmwareAsksWhileSoftwareHoldsAndTakesItOnTheReleaseSignal) {
  Board b({.settings = {"lock.firmware_requests_ms=5", "lock.firmware_hold_ms=20"}});
  Machine& m = b.machine();
  // The lock is free, so a single attempt wins it with the clock still at 0.
  ASSERT_TRUE(acquire(m, 1));
  EXPECT_EQ(lockWord(b), GLOBAL_LOCK_OWNED);
  // Passes the firmware's request at 5 ms, which finds the lock held and can only set Pending.
  m.clock().advance(10);
  EXPECT_EQ(lockWord(b), GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING);
  EXPECT_EQ(b.firmware().lock().phase(), GlobalLockAgent::Phase::Waiting);

  // Only accesses after the mark are counted, so earlier port traffic does not matter.
  size_t mark = m.log().mark();
  release(m);
  EXPECT_EQ(m.log().count(AccessKind::PortWrite, mark), 3u);
  EXPECT_TRUE(m.events().contains("firmware: took the global lock after the release signal"));
  EXPECT_EQ(lockWord(b), GLOBAL_LOCK_OWNED);
  EXPECT_FALSE(acquire(m, 5));  // the firmware has it now, for 20 ms
  // The 5 failed attempts used 5 of the 20 ms, so 30 more outlast the rest.
  EXPECT_TRUE(acquire(m, 30));
}

TEST(GlobalLock, FreeLockIsTakenByTheFirmwareOnSchedule) {
  Board b({.settings = {"lock.firmware_requests_ms=3", "lock.firmware_hold_ms=0"}});
  Machine& m = b.machine();
  m.clock().advance(3);
  EXPECT_EQ(lockWord(b), GLOBAL_LOCK_OWNED);
  EXPECT_TRUE(m.events().contains("firmware: took the global lock"));
  // With a hold time of 0 the firmware keeps the lock: 100 attempts, 100 ms, do not get it.
  EXPECT_FALSE(acquire(m, 100));
}

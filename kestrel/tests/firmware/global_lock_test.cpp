// The global lock against the firmware as the second agent, on the board's virtual clock.
#include "board/devices/acpi_pm.h"
#include "firmware_fixture.h"
#include "win32/kernel32.h"

using namespace board;
using kestrel::AcquireGlobalLock;
using kestrel::GBL_EN_POLLS;
using kestrel::GLOBAL_LOCK_TRIES;
using kestrel::ReleaseGlobalLock;

// Runs the library's acquire and release of the ACPI global lock against a simulated firmware
// agent that contends for the same lock word. The fixtures differ in the board settings they pass,
// which decide whether the firmware holds the lock, asks for it later, or leaves the lock
// disabled. Sleep advances the virtual clock, so waiting is checked in milliseconds, while the
// access log shows the port accesses and mappings behind each call. The assertions up front tie
// the library's register offsets and bits to the board's.
static_assert(kestrel::PM1_STS == board::PM1_STS && kestrel::PM1_EN == board::PM1_EN);
static_assert(kestrel::SMI_EN == board::SMI_EN && kestrel::SMI_EN_BIOS_RLS == board::SMI_EN_BIOS_RLS);
static_assert(kestrel::PM1_STS_GBL == board::PM1_STS_GBL && kestrel::PM1_EN_GBL == board::PM1_EN_GBL);
static_assert(kestrel::PM1_EVT_GBL_EN == board::PM1_EVT_GBL_EN);
static_assert(kestrel::GLOBAL_LOCK_OWNED == board::GLOBAL_LOCK_OWNED);
static_assert(kestrel::FACS_GLOBAL_LOCK == offsetof(AcpiFacs, globalLock));

namespace {

struct LockTest : FirmwareTest {
  using FirmwareTest::FirmwareTest;
  // Reads the lock word through the firmware's agent, so the check does not lean on the library
  // code under test.
  uint32_t Word() { return b.firmware().lock().word(); }
};

// Each case: the board's settings. The library finds the FADT both ways.
struct LockPathTest : LockTest, ::testing::WithParamInterface<const char*> {
  LockPathTest() : LockTest({GetParam()}) {}
};
INSTANTIATE_TEST_SUITE_P(BothPaths, LockPathTest,
                         ::testing::Values("host.firmware_table_service=present",
                                           "host.firmware_table_service=absent"));

struct HeldForEverTest : LockTest {
  HeldForEverTest() : LockTest({"lock.firmware_holds=true"}) {}
};
struct ReleasedLaterTest : LockTest {
  ReleasedLaterTest() : LockTest({"lock.firmware_holds=true", "lock.firmware_release_ms=40"}) {}
};
// The firmware asks at 5 ms, when the test already owns the lock, and keeps it for 10 ms once it
// gets it.
struct FirmwareAsksTest : LockTest {
  FirmwareAsksTest() : LockTest({"lock.firmware_requests_ms=5", "lock.firmware_hold_ms=10"}) {}
};
struct NoGblEnTest : LockTest {
  NoGblEnTest() : LockTest({"pm.gbl_en=false"}) {}
};
struct NoTablesTest : LockTest {
  NoTablesTest() : LockTest({"host.firmware_table_service=absent"}) {}
};

}  // namespace

TEST_P(LockPathTest, FreeLockIsTakenAtOnceAndReleasedWithoutSignalling) {
  uint64_t start = Now();
  ASSERT_EQ(AcquireGlobalLock(GLOBAL_LOCK_TRIES), 1u);
  EXPECT_EQ(Word(), GLOBAL_LOCK_OWNED);
  EXPECT_EQ(Now(), start) << "no Sleep";
  // One 32-bit read at PMBASE covers PM1_STS and PM1_EN together, and the enable bit is already
  // set, so no polling follows.
  ASSERT_EQ(Count(AccessKind::PortRead), 1u);
  EXPECT_EQ(Of(AccessKind::PortRead)[0].address, PMBASE);
  EXPECT_EQ(Of(AccessKind::PortRead)[0].width, 4u);

  Mark();
  ReleaseGlobalLock();
  EXPECT_EQ(Word(), 0u);
  EXPECT_EQ(Count(AccessKind::PortRead) + Count(AccessKind::PortWrite), 0u) << "no waiter, no signal";
  EXPECT_EQ(AcquireGlobalLock(1), 1u) << "one try and a free lock";
  ReleaseGlobalLock();
}

TEST_F(LockTest, FirmwareTableServiceThatAnswersNothingStillFindsTheFacs) {
  // A length of 0 makes the service answer no bytes. The RSDP in memory stays intact, so the
  // search through memory can take over.
  b.machine().tables().publish(ACPI_SIGNATURE_FACP, FADT_ADDRESS, 0);  // as under Wine
  ASSERT_EQ(AcquireGlobalLock(GLOBAL_LOCK_TRIES), 1u);
  EXPECT_EQ(Word(), GLOBAL_LOCK_OWNED);
  ReleaseGlobalLock();
  EXPECT_EQ(Word(), 0u);
}

TEST_F(HeldForEverTest, GivesUpAfterTheTriesLeavingPendingSet) {
  // Sleeps fall between attempts, not after the last one: 1 try takes 0 ms and 5 tries take 4 ms.
  // From the second round on, pending is already set and must survive.
  for (uint32_t tries : {1u, 5u, GLOBAL_LOCK_TRIES}) {
    uint64_t start = Now();
    EXPECT_EQ(AcquireGlobalLock(tries), 0u) << tries;
    EXPECT_EQ(Word(), GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING);
    EXPECT_EQ(Now() - start, tries - 1) << "one Sleep(1) between attempts";
  }
  EXPECT_EQ(b.firmware().lock().phase(), GlobalLockAgent::Phase::Holding);
}

TEST_F(ReleasedLaterTest, WaiterSetsPendingAndTakesTheLockOnceTheFirmwareLetsGo) {
  ASSERT_EQ(AcquireGlobalLock(GLOBAL_LOCK_TRIES), 1u);
  EXPECT_EQ(Word(), GLOBAL_LOCK_OWNED);
  EXPECT_GE(Now(), 40u);
  EXPECT_LT(Now(), 45u);
  EXPECT_TRUE(b.machine().events().contains("firmware: signalled the waiting owner (GBL_STS)"));
  ReleaseGlobalLock();
  EXPECT_EQ(Word(), 0u);
}

TEST_F(ReleasedLaterTest, TooFewTriesGiveUpBeforeTheRelease) {
  // Ten tries span 9 ms, short of the release at 40 ms; the Sleep(40) below then carries the clock
  // past it.
  EXPECT_EQ(AcquireGlobalLock(10), 0u);
  EXPECT_EQ(Word(), GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING);
  // The firmware still signals its release to the waiter that gave up; the next try takes it.
  Sleep(40);
  EXPECT_EQ(Word(), 0u);
  EXPECT_EQ(AcquireGlobalLock(1), 1u);
  ReleaseGlobalLock();
}

TEST_F(FirmwareAsksTest, ReleaseWithPendingSignalsTheFirmwareWhichTakesTheLock) {
  ASSERT_EQ(AcquireGlobalLock(GLOBAL_LOCK_TRIES), 1u);
  Sleep(10);  // the firmware asks meanwhile and finds the lock owned
  EXPECT_EQ(b.firmware().lock().phase(), GlobalLockAgent::Phase::Waiting);
  EXPECT_EQ(Word(), GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING);

  Mark();
  ReleaseGlobalLock();
  std::vector<Access> ports;
  // Both kinds are gathered in one walk, since a filtered list for each would lose the order
  // between reads and writes.
  for (const Access& a : b.machine().log().since(mark))
    if (a.kind == AccessKind::PortRead || a.kind == AccessKind::PortWrite) ports.push_back(a);
  const uint16_t p = PMBASE;
  ASSERT_EQ(ports.size(), 6u);
  // Read-modify-write of PM1_EN, PM1_STS and SMI_EN, in that order, a byte each.
  const std::pair<AccessKind, uint64_t> expected[] = {
      {AccessKind::PortRead, p + PM1_EN},   {AccessKind::PortWrite, p + PM1_EN}, {AccessKind::PortRead, p + PM1_STS},
      {AccessKind::PortWrite, p + PM1_STS}, {AccessKind::PortRead, p + SMI_EN},  {AccessKind::PortWrite, p + SMI_EN}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ports[i].kind, expected[i].first) << i;
    EXPECT_EQ(ports[i].address, expected[i].second) << i;
    EXPECT_EQ(ports[i].width, 1u) << i;
  }
  // Entries 1, 3 and 5 are the writes; only the signalling bit is checked in each.
  EXPECT_EQ(ports[1].value & PM1_EN_GBL, PM1_EN_GBL);
  EXPECT_EQ(ports[3].value & PM1_STS_GBL, PM1_STS_GBL);
  EXPECT_EQ(ports[5].value & SMI_EN_BIOS_RLS, SMI_EN_BIOS_RLS);

  // Setting BIOS_RLS raises the SMI in which the waiting firmware takes the lock, so it already
  // owns it when ReleaseGlobalLock returns.
  EXPECT_EQ(b.firmware().lock().phase(), GlobalLockAgent::Phase::Holding);
  EXPECT_EQ(Word(), GLOBAL_LOCK_OWNED) << "now the firmware's";
  uint64_t start = Now();
  ASSERT_EQ(AcquireGlobalLock(GLOBAL_LOCK_TRIES), 1u) << "after the firmware's 10 ms";
  EXPECT_LE(Now() - start, 11u);
  ReleaseGlobalLock();
}

TEST_F(NoGblEnTest, LockNeverEnabledIsGivenUpWithoutTouchingTheWord) {
  uint64_t start = Now();
  EXPECT_EQ(AcquireGlobalLock(GLOBAL_LOCK_TRIES), 0u);
  // A disabled lock costs GBL_EN_POLLS + 1 reads and as many milliseconds, and the attempt ends
  // before the FACS is looked at.
  EXPECT_EQ(Count(AccessKind::PortRead), GBL_EN_POLLS + 1);
  EXPECT_EQ(Now() - start, GBL_EN_POLLS + 1);
  EXPECT_EQ(Count(AccessKind::Map), 0u) << "the FACS is not mapped";
  EXPECT_EQ(Word(), 0u);
}

TEST_F(NoTablesTest, WithoutAFadtAcquireFailsAndReleaseDoesNothing) {
  // With the table service absent, the RSDP is the remaining way to the FADT, and wiping its
  // signature closes it.
  std::memset(At(RSDP_ADDRESS, 8), 0, 8);
  EXPECT_EQ(AcquireGlobalLock(GLOBAL_LOCK_TRIES), 0u);
  Mark();
  ReleaseGlobalLock();
  EXPECT_EQ(Count(AccessKind::PortWrite), 0u);
  // The failed search is not remembered: release scans the BIOS area once more and, finding no
  // table, has no word to unlock.
  EXPECT_EQ(Count(AccessKind::Map), 1u) << "only the search of the BIOS area";
}

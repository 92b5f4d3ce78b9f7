// The table locator against the board's own tables and against damaged copies of them that a
// test writes into firmware memory.
#include "acpi/acpi_locator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/firmware/acpi_tables.h"
#include "halvek_board.h"

using namespace board;

// The locator reads tables by raw offset, so a change in the board's structs stops the build here
// instead of shifting the reads. FACP is stored with its first character in the low byte (0x46 is
// 'F'), while the provider number has its first character in the high byte (0x41 is 'A').
static_assert(ACPI_SIGNATURE_FACP == 0x50434146 && FIRMWARE_TABLE_PROVIDER_ACPI == 0x41435049);
static_assert(FADT_FIRMWARE_CTRL == offsetof(AcpiFadt, firmwareCtrl) && FADT_DSDT == offsetof(AcpiFadt, dsdt));
static_assert(FADT_SMI_CMD == offsetof(AcpiFadt, smiCmd) && FADT_PM1A_EVT_BLK == offsetof(AcpiFadt, pm1aEvtBlk));

namespace {

// Room in firmware memory that the board's own tables leave free.
constexpr uint32_t FIXTURE_RSDT = 0x7F800000;
// One page above the RSDT, which at its largest here takes 36 + 4 * 257 = 1064 bytes, so the two
// never overlap.
constexpr uint32_t FIXTURE_TABLES = 0x7F801000;

struct LocatorTest : ::testing::Test {
  // The default argument lets TEST_F construct the fixture without arguments; a derived fixture
  // passes board settings instead.
  explicit LocatorTest(std::vector<std::string> settings = {}) : b({.settings = std::move(settings)}) {}
  Board b;
  // Log position from which Maps and MapsOf count. A test moves it forward to leave earlier
  // mappings out.
  size_t mark = 0;

  void SetUp() override {
    halvek::attach(b);
    // The locator keeps the RSDT address in a static that outlives the board. Without this, a test
    // would skip the scan and use the address found on the previous test's board.
    AcpiLocatorForget();
    mark = b.machine().log().mark();
  }
  void TearDown() override {
    // Covers the early returns too: a search that gives up halfway must still have unmapped all it
    // looked at.
    EXPECT_EQ(b.machine().openMappings(), 0u) << "a mapping outlived its operation";
    halvek::detach();
  }

  uint8_t* At(uint64_t physical, size_t length) { return b.machine().memory().bytesAt(physical, length); }
  void Put32(uint64_t physical, uint32_t value) { b.machine().memory().write(physical, 4, value); }

  // Removes the board's root pointer and puts one at `physical` naming `rsdt`.
  void MoveRsdp(uint32_t physical, uint32_t rsdt) {
    // Clearing comes first because `physical` may be RSDP_ADDRESS itself, as in WriteRsdt; the
    // other order would wipe the new pointer.
    std::memset(At(RSDP_ADDRESS, 8), 0, 8);
    std::memcpy(At(physical, 7), "RSD PTR", 7);
    Put32(physical + 16, rsdt);
  }
  // An RSDT at FIXTURE_RSDT with this length field and these entries.
  void WriteRsdt(uint32_t length, const std::vector<uint32_t>& entries) {
    std::memcpy(At(FIXTURE_RSDT, 4), "RSDT", 4);
    // Written as given, whatever the number of entries, so that a test can claim too few or too
    // many. A truthful length is 36 + 4 * n: 40 for one entry, 44 for two.
    Put32(FIXTURE_RSDT + 4, length);
    for (size_t i = 0; i < entries.size(); ++i) Put32(FIXTURE_RSDT + 36 + 4 * i, entries[i]);
    MoveRsdp(RSDP_ADDRESS, FIXTURE_RSDT);
  }
  // A table header of its own at FIXTURE_TABLES + 0x100 * slot.
  uint32_t WriteTable(unsigned slot, const char* signature, uint32_t dsdt = 0) {
    uint32_t at = FIXTURE_TABLES + 0x100 * slot;
    std::memcpy(At(at, 4), signature, 4);
    Put32(at + 4, 0x74);
    // With the default 0 the table does not lead to a DSDT, so the second pass passes over it.
    Put32(at + FADT_DSDT, dsdt);
    return at;
  }
  size_t Maps() { return b.machine().log().count(AccessKind::Map, mark); }
  std::vector<Access> MapsOf(uint64_t physical) {
    std::vector<Access> out;
    // Matches only mappings that start exactly at `physical`, not those that merely cover it.
    for (const Access& a : b.machine().log().of(AccessKind::Map, mark))
      if (a.address == physical) out.push_back(a);
    return out;
  }
};

struct NoServiceTest : LocatorTest {
  NoServiceTest() : LocatorTest({"host.firmware_table_service=absent"}) {}
};

}  // namespace

TEST_F(LocatorTest, FindsTheBoardsFadtAndKeepsOnlyTheRsdtAddress) {
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), FADT_ADDRESS);
  ASSERT_EQ(MapsOf(ACPI_RSDP_AREA_BASE).size(), 1u);
  EXPECT_EQ(MapsOf(ACPI_RSDP_AREA_BASE)[0].width, ACPI_RSDP_AREA_SIZE);
  ASSERT_EQ(MapsOf(RSDT_ADDRESS).size(), 1u);
  // 36 + 4 * 256 = 1060 bytes, whatever the table's length, since that is known only once the
  // table is mapped.
  EXPECT_EQ(MapsOf(RSDT_ADDRESS)[0].width, ACPI_RSDT_MAP_SIZE);

  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), FADT_ADDRESS);
  EXPECT_EQ(MapsOf(ACPI_RSDP_AREA_BASE).size(), 1u) << "the BIOS area is scanned once";
  EXPECT_EQ(MapsOf(RSDT_ADDRESS).size(), 2u) << "the RSDT is mapped by every search";
}

TEST_F(LocatorTest, RootPointerAtAnyByteOffsetFirstOccurrenceWins) {
  uint32_t fadt = WriteTable(0, "FACP");
  WriteRsdt(40, {fadt});
  MoveRsdp(0xE0003, FIXTURE_RSDT);
  std::memcpy(At(0xE1000, 7), "RSD PTR", 7);
  // The address field of the second pointer, 16 bytes behind 0xE1000. It names the board's own
  // RSDT, so taking the wrong pointer would return FADT_ADDRESS instead of `fadt`.
  Put32(0xE1010, RSDT_ADDRESS);
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), fadt);
}

TEST_F(LocatorTest, NoRootPointerFindsNothingAndScansAgainNextTime) {
  std::memset(At(RSDP_ADDRESS, 8), 0, 8);
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), 0u);
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), 0u);
  // Address 0 stands for "not known yet", so a failed scan is not remembered.
  EXPECT_EQ(MapsOf(ACPI_RSDP_AREA_BASE).size(), 2u);
  EXPECT_EQ(Maps(), 2u);
}

TEST_F(LocatorTest, RootPointerWhoseAddressWouldLieBeyondTheAreaIsNotTaken) {
  // The last place an RSDT address still fits, and one byte beyond it.
  constexpr uint32_t end = ACPI_RSDP_AREA_BASE + ACPI_RSDP_AREA_SIZE;
  MoveRsdp(end - 20, RSDT_ADDRESS);
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), FADT_ADDRESS);

  // The address found above would otherwise be reused and the second scan never made.
  AcpiLocatorForget();
  std::memset(At(end - 20, 20), 0, 20);
  std::memcpy(At(end - 19, 7), "RSD PTR", 7);
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), 0u);
}

TEST_F(LocatorTest, RsdtLengthsBelowTheHeaderHoldNoEntries) {
  for (uint32_t length : {0u, 4u, 35u, 36u, 39u}) {
    AcpiLocatorForget();
    // The entry is real and would match, so a count wrongly above 0 shows as a found FADT. Length
    // 39 gives (39 - 36) / 4 = 0.
    WriteRsdt(length, {static_cast<uint32_t>(FADT_ADDRESS)});
    mark = b.machine().log().mark();
    EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), 0u) << length;
    EXPECT_EQ(Maps(), 2u) << "only the BIOS area and the RSDT, length " << length;
  }
  AcpiLocatorForget();
  WriteRsdt(40, {static_cast<uint32_t>(FADT_ADDRESS)});
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), FADT_ADDRESS);
}

TEST_F(LocatorTest, WalkOfAnOverlongRsdtEndsAfter256Entries) {
  // Every entry a DSDT, so that both passes look at each of them; the FADT is entry 257.
  std::vector<uint32_t> entries(257, static_cast<uint32_t>(DSDT_ADDRESS));
  entries[256] = FADT_ADDRESS;
  // The first length claims 257 entries, the second over a billion; both are cut to 256.
  for (uint32_t length : {36u + 4 * 257, 0xFFFFFFFFu}) {
    AcpiLocatorForget();
    WriteRsdt(length, entries);
    mark = b.machine().log().mark();
    EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), 0u);
    // Area, RSDT, 256 headers, then 256 candidates with the table each points at.
    EXPECT_EQ(Maps(), 2u + 256 + 2 * 256) << length;
  }
}

TEST_F(LocatorTest, DamagedFadtSignatureIsFoundThroughItsDsdtOnlyForFacp) {
  uint32_t other = WriteTable(0, "SSDT", 0);
  uint32_t fadt = WriteTable(1, "FACX", DSDT_ADDRESS);
  WriteRsdt(44, {other, fadt});
  // The first pass finds no "FACP"; the second passes over slot 0 and takes slot 1, which points
  // at the real DSDT.
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), fadt);
  mark = b.machine().log().mark();
  EXPECT_EQ(FindAcpiTable(0x43495041 /* "APIC" */), 0u);
  EXPECT_EQ(Maps(), 3u) << "RSDT and two headers: no second pass";
}

TEST_F(LocatorTest, CandidateWhoseDsdtCannotBeMappedDoesNotMatch) {
  constexpr uint32_t unmappable = 0x7F900000;
  b.machine().knobs().set("memory.fail_map_at", std::to_string(unmappable));
  uint32_t broken = WriteTable(0, "FACX", unmappable);
  uint32_t fadt = WriteTable(1, "FACY", DSDT_ADDRESS);
  WriteRsdt(44, {broken, fadt});
  // An unmappable DSDT only rules out its candidate. The search ends early only when the candidate
  // itself cannot be mapped.
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), fadt);
}

TEST_F(LocatorTest, HeaderThatCannotBeMappedEndsTheSearch) {
  constexpr uint32_t unmappable = 0x7F900000;
  b.machine().knobs().set("memory.fail_map_at", std::to_string(unmappable));
  WriteRsdt(44, {unmappable, static_cast<uint32_t>(FADT_ADDRESS)});
  EXPECT_EQ(FindAcpiTable(ACPI_SIGNATURE_FACP), 0u);
  // The FADT behind the bad entry would have matched, so this shows that the walk stopped before
  // it.
  EXPECT_TRUE(MapsOf(FADT_ADDRESS).empty());
}

TEST_F(LocatorTest, CopyThroughTheServiceTouchesNoPhysicalMemory) {
  std::vector<uint8_t> buffer(4096, 0);
  EXPECT_EQ(CopyAcpiTable(ACPI_SIGNATURE_FACP, buffer.data(), 4096), 1u);
  EXPECT_EQ(Maps(), 0u);
  EXPECT_EQ(std::memcmp(buffer.data(), At(FADT_ADDRESS, sizeof(AcpiFadt)), sizeof(AcpiFadt)), 0);

  // A buffer too small for the table: the service leaves it as it was, and the copy says 1.
  std::vector<uint8_t> small(16, 0xAA);
  // Any nonzero answer from the service counts as success, so a result of 1 does not prove that
  // the buffer was filled.
  EXPECT_EQ(CopyAcpiTable(ACPI_SIGNATURE_FACP, small.data(), 16), 1u);
  EXPECT_EQ(small, std::vector<uint8_t>(16, 0xAA));
}

TEST_F(LocatorTest, ServiceThatAnswersNothingForAcpiLeavesTheCopyToTheWalk) {
  // As Wine's does: the service exists and answers 0 bytes.
  b.machine().tables().publish(ACPI_SIGNATURE_FACP, FADT_ADDRESS, 0);
  std::vector<uint8_t> buffer(4096, 0);
  EXPECT_EQ(CopyAcpiTable(ACPI_SIGNATURE_FACP, buffer.data(), 4096), 1u);
  EXPECT_EQ(std::memcmp(buffer.data(), At(FADT_ADDRESS, sizeof(AcpiFadt)), sizeof(AcpiFadt)), 0);
  EXPECT_EQ(MapsOf(FADT_ADDRESS).size(), 2u) << "its header in the walk, then the copy";
}

TEST_F(NoServiceTest, CopyWalksTheTablesAndStopsAtTheTablesLength) {
  std::vector<uint8_t> buffer(4096, 0xEE);
  EXPECT_EQ(CopyAcpiTable(ACPI_SIGNATURE_FACP, buffer.data(), 4096), 1u);
  EXPECT_EQ(std::memcmp(buffer.data(), At(FADT_ADDRESS, sizeof(AcpiFadt)), sizeof(AcpiFadt)), 0);
  EXPECT_EQ(buffer[sizeof(AcpiFadt)], 0xEE) << "nothing beyond the table's length";
  // The mapping has the size the caller asked for; the copy is cut to the table's length
  // afterwards.
  EXPECT_EQ(MapsOf(FADT_ADDRESS).back().width, 4096u);
  EXPECT_EQ(CopyAcpiTable(0x43495041, buffer.data(), 4096), 0u) << "no such table";
}

TEST_F(NoServiceTest, CopyIntoABufferSmallerThanTheHeaderStillReadsOnlyWhatItMapped) {
  std::vector<uint8_t> buffer(4, 0);
  EXPECT_EQ(CopyAcpiTable(ACPI_SIGNATURE_FACP, buffer.data(), 4), 1u);
  EXPECT_EQ(std::memcmp(buffer.data(), "FACP", 4), 0);
  // A request for 4 bytes is widened to 8 for the mapping, while the copy stays at 4.
  EXPECT_GE(MapsOf(FADT_ADDRESS).back().width, 8u) << "the length field lies inside the mapping";
}

// Both rules over the same bytes; each table is allocated at its exact length, so that a look past
// its end fails under the sanitizer.
TEST(AmlDwordName, FirstNameWhoseValueLiesInsideTheTable) {
  constexpr int64_t NONE = -1;
  struct Case {
    const char* what;
    std::vector<uint8_t> aml;
    // Expected offsets of the value, not of the name: a name at 1 gives 1 + 5 = 6, and the second
    // name at 10 gives 15.
    int64_t characters, nameObject;
  } cases[] = {
      {"name object", {0x08, 'R', 'A', 'M', 'B', 0x0C, 1, 2, 3, 4}, 6, 6},
      {"bare characters at 0", {'R', 'A', 'M', 'B', 0x0C, 1, 2, 3, 4}, 5, NONE},
      {"another byte before the name", {0x10, 'R', 'A', 'M', 'B', 0x0C, 1, 2, 3, 4}, 6, NONE},
      {"bare characters, then the object",
       {'R', 'A', 'M', 'B', 0x0C, 1, 2, 3, 4, 0x08, 'R', 'A', 'M', 'B', 0x0C, 5, 6, 7, 8},
       5,
       15},
      {"value one byte short", {0x08, 'R', 'A', 'M', 'B', 0x0C, 1, 2, 3}, NONE, NONE},
      {"another name", {0x08, 'R', 'A', 'M', 'C', 0x0C, 1, 2, 3, 4}, NONE, NONE},
      {"empty", {}, NONE, NONE},
  };
  for (const Case& c : cases) {
    // A bare name with its value takes 9 bytes, one behind its operator 10. Shorter input, the
    // empty table included, returns -1 before any byte is read.
    uint32_t length = uint32_t(c.aml.size());
    EXPECT_EQ(FindAmlDwordName(c.aml.data(), length, "RAMB", AmlNameMatch::Characters), c.characters) << c.what;
    EXPECT_EQ(FindAmlDwordName(c.aml.data(), length, "RAMB", AmlNameMatch::NameObject), c.nameObject) << c.what;
  }
}

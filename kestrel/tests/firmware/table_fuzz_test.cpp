// Random tables against the locator and the mailbox search. The DSDT ends exactly where firmware
// memory ends, so a read past the length it declares leaves the board's storage and the address
// sanitizer stops the test.
#include <cstring>
#include <random>

#include "board/firmware/acpi_tables.h"
#include "firmware_fixture.h"

using namespace board;
using namespace kestrel;

namespace {

constexpr uint32_t MEMORY_END = uint32_t(FIRMWARE_RESERVED_BASE + FIRMWARE_RESERVED_SIZE);
constexpr uint32_t FUZZ_RSDT = MEMORY_END - 0x1000;
constexpr uint32_t FUZZ_FADT = MEMORY_END - 0x2000;

struct TableFuzzTest : FirmwareTest {
  TableFuzzTest() : FirmwareTest({"host.firmware_table_service=absent"}) {}
  std::mt19937 rng{20261222};

  void Put32(uint64_t physical, uint32_t value) { b.machine().memory().write(physical, 4, value); }
  uint32_t Pick(std::initializer_list<uint32_t> values) { return values.begin()[rng() % values.size()]; }

  // A DSDT of `length` declared bytes, random inside, with "RAMB" somewhere, perhaps cut off.
  uint32_t WriteDsdt(uint32_t length) {
    uint32_t at = MEMORY_END - (length < 8 ? 8 : length);
    uint8_t* table = At(at, MEMORY_END - at);
    for (uint32_t i = 0; i < MEMORY_END - at; ++i) table[i] = uint8_t(rng());
    std::memcpy(table, "DSDT", 4);
    Put32(at + 4, length);
    if (length > 8) {
      uint32_t name = 8 + rng() % (length - 8);
      std::memcpy(table + name, "RAMB", std::min<uint32_t>(4, length - name));
    }
    return at;
  }
};

}  // namespace

TEST_F(TableFuzzTest, RandomTablesAreReadOnlyWithinTheirMappings) {
  std::memset(At(RSDP_ADDRESS, 8), 0, 8);
  std::memcpy(At(0xE0000, 7), "RSD PTR", 7);
  Put32(0xE0010, FUZZ_RSDT);
  for (int round = 0; round < 400; ++round) {
    AcpiLocatorForget();
    GlobalLockForget();
    SmiMailboxForget();
    uint32_t dsdt = WriteDsdt(rng() % 96);
    std::memcpy(At(FUZZ_FADT, 4), rng() % 2 ? "FACP" : "FACX", 4);
    Put32(FUZZ_FADT + 4, rng() % 0x100);
    Put32(FUZZ_FADT + FADT_DSDT, Pick({dsdt, uint32_t(DSDT_ADDRESS), 0}));
    Put32(FUZZ_FADT + FADT_SMI_CMD, Pick({0, 0xB2}));
    std::memcpy(At(FUZZ_RSDT, 4), "RSDT", 4);
    Put32(FUZZ_RSDT + 4, Pick({0, 12, 36, 40, 44, 48, 36 + 4 * 300, 0xFFFFFFFF, rng()}));
    for (uint32_t i = 0; i < 300; ++i) Put32(FUZZ_RSDT + 36 + 4 * i, Pick({FUZZ_FADT, dsdt, 0xFFFFF000u, rng()}));

    uint32_t fadt = FindAcpiTable(ACPI_SIGNATURE_FACP);
    EXPECT_TRUE(fadt == 0 || fadt == FUZZ_FADT || fadt == dsdt) << "round " << round;
    uint8_t copy[128];
    CopyAcpiTable(ACPI_SIGNATURE_FACP, copy, sizeof copy);
    uint32_t mailbox = FindSmiMailbox();
    if (mailbox != MAILBOX_NOT_FOUND) {
      // Only a name whose value lies inside the table it was found in.
      uint32_t length = b.machine().memory().read(dsdt + 4, 4);
      const uint8_t* bytes = At(dsdt, length);
      bool inside = false;
      for (uint32_t i = 0; i + 9 <= length && !inside; ++i)
        inside = std::memcmp(bytes + i, "RAMB", 4) == 0 && ReadLe32(bytes + i + 5) == mailbox;
      EXPECT_TRUE(inside || mailbox == RAMB_ADDRESS) << "round " << round;
    }
    ASSERT_EQ(b.machine().openMappings(), 0u) << "round " << round;
  }
}

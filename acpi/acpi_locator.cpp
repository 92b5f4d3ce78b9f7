#include "acpi/acpi_locator.h"

#include "acpi/physical_mapping.h"
#include "halvek.h"
#include "win32/kernel32.h"

namespace {

uint32_t rsdtAddress = 0;

bool SignatureIs(const uint8_t* table, uint32_t signature) {
  return ReadLe32(table + ACPI_HEADER_SIGNATURE) == signature;
}

// The first "RSD PTR" in the area whose RSDT address still lies inside the area: a match in the
// area's last bytes would have its address read past the mapping.
uint32_t ScanForRsdt() {
  static const char pattern[] = "RSD PTR";
  constexpr uint32_t patternLength = sizeof pattern - 1;
  PhysicalMapping area(ACPI_RSDP_AREA_BASE, ACPI_RSDP_AREA_SIZE);
  if (!area.bytes) return 0;
  constexpr uint32_t searched = ACPI_RSDP_AREA_SIZE - (ACPI_RSDP_RSDT_ADDRESS + 4 - patternLength);
  int64_t at = FindBytes(area.bytes, searched, pattern, patternLength);
  return at < 0 ? 0 : ReadLe32(area.bytes + at + ACPI_RSDP_RSDT_ADDRESS);
}

// Does this FADT candidate point at a DSDT? It finds a FADT whose own signature is damaged.
// Returns -1 when the candidate itself cannot be mapped.
int PointsAtDsdt(uint32_t entry) {
  PhysicalMapping table(entry, FADT_DSDT + 4);
  if (!table.bytes) return -1;
  PhysicalMapping dsdt(ReadLe32(table.bytes + FADT_DSDT), ACPI_HEADER_SIZE);
  return dsdt.bytes && SignatureIs(dsdt.bytes, ACPI_SIGNATURE_DSDT);
}

}  // namespace

uint32_t FindAcpiTable(uint32_t signature) {
  if (!rsdtAddress) rsdtAddress = ScanForRsdt();
  if (!rsdtAddress) return 0;
  PhysicalMapping rsdt(rsdtAddress, ACPI_RSDT_MAP_SIZE);
  if (!rsdt.bytes) return 0;
  // A length below the header's means no entries, not (length - 36) wrapped round to billions;
  // and no more entries are looked at than were mapped.
  uint32_t length = ReadLe32(rsdt.bytes + ACPI_HEADER_LENGTH);
  uint32_t count = length < ACPI_HEADER_SIZE ? 0 : (length - ACPI_HEADER_SIZE) / 4;
  if (count > ACPI_RSDT_MAX_ENTRIES) count = ACPI_RSDT_MAX_ENTRIES;
  const uint8_t* entries = rsdt.bytes + ACPI_HEADER_SIZE;

  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entry = ReadLe32(entries + 4 * i);
    PhysicalMapping header(entry, ACPI_HEADER_SIZE);
    // A table that cannot be looked at ends the search: nothing after it is trusted either.
    if (!header.bytes) return 0;
    if (SignatureIs(header.bytes, signature)) return entry;
  }
  if (signature != ACPI_SIGNATURE_FACP) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t entry = ReadLe32(entries + 4 * i);
    int found = PointsAtDsdt(entry);
    if (found < 0) return 0;
    if (found) return entry;
  }
  return 0;
}

uint32_t CopyAcpiTable(uint32_t signature, void* buffer, uint32_t size) {
  KERNEL32_MODULE kernel32 = LoadLibraryA("kernel32.dll");
  if (!kernel32) return 0;
  auto service = reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE_FN>(GetProcAddress(kernel32, "GetSystemFirmwareTable"));
  // A service that answers nothing (Wine's has no ACPI tables) has copied nothing: walk the
  // tables instead. A table larger than the buffer leaves the buffer as it was.
  if (service && service(FIRMWARE_TABLE_PROVIDER_ACPI, signature, buffer, size) != 0) return 1;
  uint32_t physical = FindAcpiTable(signature);
  if (!physical) return 0;
  // The length field is read even when the caller asks for fewer bytes than the header holds.
  constexpr uint32_t headerBytes = ACPI_HEADER_LENGTH + 4;
  PhysicalMapping table(physical, size < headerBytes ? headerBytes : size);
  if (!table.bytes) return 0;
  uint32_t length = ReadLe32(table.bytes + ACPI_HEADER_LENGTH);
  if (length > size) length = size;
  for (uint32_t i = 0; i < length; ++i) static_cast<uint8_t*>(buffer)[i] = table.bytes[i];
  return 1;
}

int64_t FindAmlDwordName(const uint8_t* table, uint32_t length, const char tag[4], AmlNameMatch match) {
  constexpr uint32_t nameAndValue = AML_DWORD_NAME_VALUE + 4;
  if (length < nameAndValue) return -1;
  uint32_t name = ReadLe32(reinterpret_cast<const uint8_t*>(tag));
  bool afterOperator = match == AmlNameMatch::NameObject;
  for (uint32_t at = afterOperator ? 1 : 0; at <= length - nameAndValue; ++at) {
    if (afterOperator && table[at - 1] != AML_NAME_OP) continue;
    if (ReadLe32(table + at) == name) return at + AML_DWORD_NAME_VALUE;
  }
  return -1;
}

void AcpiLocatorForget() { rsdtAddress = 0; }

// The ACPI table walk over an arbitrary physical memory. The harness is the driver: each mapping
// is a buffer of exactly the size asked for, filled from the input's segments (all ones where
// none lies), so a read past a mapping is caught; a mapping never unmapped shows as a leak.
// Input: the signature looked for, the size of the copy, then segments of address, length and
// bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acpi/acpi_locator.h"
#include "fuzz_input.h"
#include "halvek.h"
#include "win32/kernel32.h"

namespace {

struct Segment {
  uint32_t physical;
  std::vector<uint8_t> bytes;
};
std::vector<Segment> memory;
int openMappings = 0;

// Addresses from here up decode to nothing a driver will map.
constexpr uint64_t UNMAPPABLE = 0xF0000000;
constexpr uint32_t LARGEST_MAPPING = 0x100000;
constexpr uint32_t LARGEST_COPY = 0x10000;

}  // namespace

extern "C" {

uint8_t* HALVEK_API MapPhysToLin(HALVEK_PHYS physical, uint32_t size, HALVEK_HANDLE* handle) {
  if (!handle || size == 0 || size > LARGEST_MAPPING || uint64_t(physical) + size > UNMAPPABLE) return nullptr;
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size));
  std::memset(bytes, 0xFF, size);
  for (const Segment& s : memory) {
    uint64_t from = std::max<uint64_t>(s.physical, physical);
    uint64_t to = std::min<uint64_t>(uint64_t(s.physical) + s.bytes.size(), uint64_t(physical) + size);
    if (from < to) std::memcpy(bytes + (from - physical), s.bytes.data() + (from - s.physical), to - from);
  }
  *handle = bytes;
  ++openMappings;
  return bytes;
}

uint32_t HALVEK_API UnmapPhysicalMemory(HALVEK_HANDLE handle, uint8_t* linear) {
  if (handle != linear) std::abort();
  std::free(linear);
  --openMappings;
  return 1;
}

// The system's firmware-table service is absent: the locator walks the tables itself.
KERNEL32_MODULE KERNEL32_API LoadLibraryA(const char*) { return reinterpret_cast<KERNEL32_MODULE>(1); }
KERNEL32_PROC KERNEL32_API GetProcAddress(KERNEL32_MODULE, const char*) { return nullptr; }

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint32_t signature = in.take<uint32_t>();
  uint32_t copySize = in.take<uint16_t>() % LARGEST_COPY;
  memory.clear();
  while (in.size) {
    uint32_t physical = in.take<uint32_t>();
    uint16_t length = in.take<uint16_t>();
    memory.push_back({physical, in.bytes(length)});
  }

  AcpiLocatorForget();
  uint32_t fadt = FindAcpiTable(ACPI_SIGNATURE_FACP);
  uint32_t found = FindAcpiTable(signature);
  (void)fadt;
  (void)found;
  std::vector<uint8_t> buffer(copySize);
  CopyAcpiTable(signature, buffer.data(), copySize);
  CopyAcpiTable(ACPI_SIGNATURE_DSDT, buffer.data(), copySize);
  if (openMappings != 0) std::abort();
  return 0;
}
}

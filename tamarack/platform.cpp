// Platform access: physical buffers through the driver, the buffers the firmware names in its
// DSDT, the secure-update buffers, and the variable service on SMI port 0xB2.
#include "tamarack/platform.h"

#include "acpi/acpi_locator.h"
#include "freestanding/bytes.h"

// Gives the library physical memory, port writes and firmware variables through the driver.
// phys_map and phys_allocate fill a PHYS_BUFFER and phys_release empties it. find_dsdt_record
// walks from the FADT to the DSDT to a named record; when the record is found its addresses supply
// the buffers, otherwise named_or_allocated allocates them. The KPFB result and the secure buffers
// are kept until platform_forget, while the variable channel must be open before a variable is
// read or set and can be closed again.
SECURE_BUFFERS secure_buffers;

namespace {

using namespace firmware_smi;
constexpr uint32_t KPFB_SIZE = sizeof(KPFB_RECORD), ANVM_SIZE = sizeof(ANVM_RECORD);
constexpr uint32_t FADT_COPY_SIZE = 4096;

bool kpfb_searched = false, kpfb_found = false, secure_open = false;
DSDT_SEARCH kpfb;

struct VAR_CHANNEL {
  DSDT_SEARCH anvm;
  PHYS_BUFFER command, header, name, data;
  bool open;
} var;

void release_secure_buffers() {
  phys_release(secure_buffers.query);
  phys_release(secure_buffers.chunkRequest);
  phys_release(secure_buffers.chunkData);
  phys_release(secure_buffers.verifyRequest);
}

}  // namespace

// The buffer is overwritten at the start, so it must hold nothing on entry. If only the mapping
// fails, the allocation stays in it and the caller must still call phys_release.
bool phys_allocate(PHYS_BUFFER& buffer, uint32_t size) {
  buffer = {};
  buffer.physical = AllocatePhysMemory(size, &buffer.allocation);
  if (!buffer.physical) {
    buffer.allocation = nullptr;
    return false;
  }
  buffer.size = size;
  buffer.bytes = MapPhysToLin(buffer.physical, size, &buffer.mapping);
  return buffer.bytes != nullptr;
}

bool phys_map(PHYS_BUFFER& buffer, HALVEK_PHYS physical, uint32_t size) {
  buffer = {};
  buffer.physical = physical;
  buffer.size = size;
  buffer.bytes = MapPhysToLin(physical, size, &buffer.mapping);
  return buffer.bytes != nullptr;
}

void phys_release(PHYS_BUFFER& buffer) {
  // Unmapping comes before the free so that no mapping outlives its memory. The zeroing at the end
  // makes a second release do nothing.
  if (buffer.bytes) UnmapPhysicalMemory(buffer.mapping, buffer.bytes);
  if (buffer.allocation) FreePhysMemory(buffer.allocation);
  buffer = {};
}

bool named_or_allocated(PHYS_BUFFER& buffer, bool named, uint32_t physical, uint32_t size) {
  // A record that names address 0 is a failure; there is no fallback to an allocation in that
  // case.
  if (named) return physical != 0 && phys_map(buffer, physical, size);
  return phys_allocate(buffer, size);
}

void raise_smi(uint8_t value, uint32_t word1, uint32_t word2, uint32_t word4) {
  // The three words land in slots 1, 2 and 4, and the other slots are zero.
  uint32_t registers[7] = {0, word1, word2, 0, word4, 0, 0};
  SetPortValReg(SMI_PORT, value, 1, registers);
}

void post_code(uint8_t value) { SetPortVal(0x80, value, 1); }

void cmos_write(uint8_t index, uint8_t value) {
  // Port 0x70 selects the CMOS byte that port 0x71 then writes, so the order matters.
  SetPortVal(0x70, index, 1);
  SetPortVal(0x71, value, 1);
}

// On false, s may hold some of the mappings, so the caller must pass it to release_dsdt_search. It
// is zeroed on entry and must not hold live mappings then.
bool find_dsdt_record(const char tag[4], uint32_t size, DSDT_SEARCH& s) {
  s = {};
  if (!phys_allocate(s.fadt, FADT_COPY_SIZE)) return false;
  // Bytes that the copy does not reach read as zero, so a missing DSDT address fails the test
  // below.
  FillBytes(s.fadt.bytes, 0, FADT_COPY_SIZE);
  if (!CopyAcpiTable(ACPI_SIGNATURE_FACP, s.fadt.bytes, FADT_COPY_SIZE)) return false;
  uint32_t dsdt = ReadLe32(s.fadt.bytes + FADT_DSDT);
  // Only the header is mapped first, because the length needed to map the whole table is inside
  // it.
  if (!dsdt || !phys_map(s.header, dsdt, ACPI_HEADER_SIZE)) return false;
  uint32_t length = ReadLe32(s.header.bytes + ACPI_HEADER_LENGTH);
  if (length < ACPI_HEADER_SIZE || !phys_map(s.table, dsdt, length)) return false;
  // Name(TAG, address), the first one in the table; its address must be set.
  int64_t value = FindAmlDwordName(s.table.bytes, length, tag, AmlNameMatch::NameObject);
  if (value < 0) return false;
  // value is the offset of the name's dword within the table, and that dword is the record's
  // physical address.
  uint32_t address = ReadLe32(s.table.bytes + value);
  return address != 0 && phys_map(s.record, address, size);
}

void release_dsdt_search(DSDT_SEARCH& s) {
  phys_release(s.record);
  phys_release(s.table);
  phys_release(s.header);
  phys_release(s.fadt);
}

const uint8_t* kpfb_record() {
  // Both outcomes are remembered, so a record that was not found is not searched for again until
  // platform_forget.
  if (!kpfb_searched) {
    kpfb_found = find_dsdt_record("KPFB", KPFB_SIZE, kpfb);
    if (!kpfb_found) release_dsdt_search(kpfb);
    kpfb_searched = true;
  }
  return kpfb_found ? kpfb.record.bytes : nullptr;
}

bool secure_buffers_open() {
  if (secure_open) return true;
  const uint8_t* r = kpfb_record();
  SECURE_BUFFERS& b = secure_buffers;
  // Without a record this gives 0, which named_or_allocated ignores because r, passed as its named
  // argument, is then false.
  auto at = [r](size_t field) { return r ? ReadLe32(r + field) : 0; };
  bool ok = named_or_allocated(b.query, r, at(offsetof(KPFB_RECORD, secureQuery)), SECURE_QUERY_SIZE) &&
            named_or_allocated(b.chunkRequest, r, at(offsetof(KPFB_RECORD, chunkRequest)), SECURE_REQUEST_SIZE) &&
            named_or_allocated(b.chunkData, r, at(offsetof(KPFB_RECORD, chunkData)), CHUNK_MAX) &&
            named_or_allocated(b.verifyRequest, r, at(offsetof(KPFB_RECORD, verifyRequest)), SECURE_REQUEST_SIZE);
  if (!ok) {
    // The chain stops at the first failure, so the later buffers are still zeroed and releasing
    // them does nothing.
    release_secure_buffers();
    return false;
  }
  secure_open = true;
  return true;
}

namespace {

constexpr uint8_t VAR_SMI = SMI_VARIABLE_SERVICE;
constexpr uint32_t VAR_NAME_SIZE = VAR_NAME_BUFFER_SIZE, VAR_DATA_SIZE = VAR_DATA_BUFFER_SIZE, VAR_SET_LIMIT = 0x1A000;
constexpr uint32_t CMD_CODE = offsetof(VAR_COMMAND, code), CMD_HEADER = offsetof(VAR_COMMAND, header),
                   CMD_ERROR = offsetof(VAR_COMMAND, error), CMD_CLEARED = 48;
constexpr uint32_t HDR_GUID = offsetof(VAR_HEADER, guid), HDR_NAME = offsetof(VAR_HEADER, name),
                   HDR_ATTRIBUTES = offsetof(VAR_HEADER, attributes), HDR_SIZE = offsetof(VAR_HEADER, size),
                   HDR_DATA = offsetof(VAR_HEADER, data);

bool var_request(uint8_t sub) {
  if (!var.open) return false;
  uint8_t* c = var.command.bytes;
  // Clearing must come before the two field writes, and it also removes the error field of the
  // previous request.
  FillBytes(c, 0, CMD_CLEARED);
  WriteLe32(c + CMD_HEADER, phys32(var.header));
  WriteLe32(c + CMD_CODE, uint32_t(sub) << 8 | VAR_SMI);
  raise_smi(VAR_SMI, 0, 0, phys32(var.command));
  // The request counts as served only if the firmware changed byte 0 from VAR_SMI.
  return c[0] != VAR_SMI;
}

uint64_t var_status() {
  const uint8_t* c = var.command.bytes;
  // Bit 0 of the error field marks a failure, and byte 1 of the block then selects the status. The
  // result is not simply the low digit: 0x85 gives 5 but 0x86 gives 3, and unlisted codes share
  // the default.
  if (!(ReadLe32(c + CMD_ERROR) & 1)) return 0;
  switch (c[1]) {
    case 0x82: return 0x8000000000000002ull;
    case 0x85: return 0x8000000000000005ull;
    case 0x86: return 0x8000000000000003ull;
    case 0x87: return 0x8000000000000007ull;
    case 0x8E: return 0x800000000000000Eull;
    default: return 0x8000000000000015ull;
  }
}

// The name, cut to what the 512-byte name buffer holds with its terminator.
void var_header(const uint16_t* name, const uint8_t guid[16]) {
  uint16_t* to = reinterpret_cast<uint16_t*>(var.name.bytes);
  constexpr uint32_t capacity = VAR_NAME_SIZE / 2;
  uint32_t n = 0;
  while (n < capacity && name[n]) ++n;
  // From here n counts the terminator. A two-letter name gives 3; a name of 256 or more units
  // gives 256, of which 255 are copied and the last is zero.
  n = n + 1 > capacity ? capacity : n + 1;
  for (uint32_t i = 0; i + 1 < n; ++i) to[i] = name[i];
  to[n - 1] = 0;
  uint8_t* h = var.header.bytes;
  WriteLe32(h + HDR_NAME, phys32(var.name));
  CopyBytes(h + HDR_GUID, guid, 16);
  WriteLe32(h + HDR_DATA, phys32(var.data));
}

}  // namespace

bool var_channel_open() {
  if (var.open) return true;
  bool named = find_dsdt_record("ANVM", ANVM_SIZE, var.anvm);
  const uint8_t* r = named ? var.anvm.record.bytes : nullptr;
  auto at = [r](size_t field) { return r ? ReadLe32(r + field) : 0; };
  bool ok = named_or_allocated(var.command, r, at(offsetof(ANVM_RECORD, command)), VAR_COMMAND_SIZE) &&
            named_or_allocated(var.header, r, at(offsetof(ANVM_RECORD, header)), VAR_HEADER_SIZE) &&
            named_or_allocated(var.name, r, at(offsetof(ANVM_RECORD, name)), VAR_NAME_SIZE) &&
            named_or_allocated(var.data, r, at(offsetof(ANVM_RECORD, data)), VAR_DATA_SIZE);
  var.open = true;  // so that close releases what was obtained
  if (!ok) {
    var_channel_close();
    return false;
  }
  return true;
}

bool var_channel_close() {
  if (!var.open) return true;
  release_dsdt_search(var.anvm);
  phys_release(var.command);
  phys_release(var.header);
  phys_release(var.name);
  phys_release(var.data);
  var.open = false;
  return true;
}

uint64_t get_firmware_variable(const uint16_t* name, const uint8_t guid[16], uint32_t* attributes, uint64_t* size,
                               void* buffer) {
  if (!name || !guid || !size) return VAR_INVALID_PARAMETER;
  if (!var.open) return VAR_NOT_PROCESSED;
  var_header(name, guid);
  uint8_t* h = var.header.bytes;
  // The firmware answers into the data buffer: never ask for more than it holds.
  uint64_t asked = buffer ? *size : VAR_DATA_SIZE;
  if (asked > VAR_DATA_SIZE) asked = VAR_DATA_SIZE;
  WriteLe32(h + HDR_SIZE, uint32_t(asked));
  FillBytes(var.data.bytes, 0, uint32_t(asked));
  if (!var_request(1)) return VAR_NOT_PROCESSED;
  uint64_t status = var_status();
  uint32_t answered = ReadLe32(h + HDR_SIZE);
  if (status) {
    *size = answered;
    return status;
  }
  if (buffer) {
    // Bounded by the caller's room and by the data buffer. With room for 4 bytes and an answer of
    // 10, 4 are copied and *size becomes 10, which tells the caller of the cut.
    uint64_t n = answered < *size ? answered : *size;
    if (n > VAR_DATA_SIZE) n = VAR_DATA_SIZE;
    CopyBytes(buffer, var.data.bytes, uint32_t(n));
  }
  *size = answered;
  if (attributes) *attributes = ReadLe32(h + HDR_ATTRIBUTES);
  return 0;
}

uint64_t set_firmware_variable(const uint16_t* name, const uint8_t guid[16], uint32_t attributes, uint64_t size,
                               const void* data) {
  if (!name || !guid || !data) return VAR_INVALID_PARAMETER;
  if (!var.open) return VAR_NOT_PROCESSED;
  var_header(name, guid);
  uint8_t* h = var.header.bytes;
  // What does not fit the firmware's limit is cut, and the firmware is told the size it gets.
  uint32_t copied = uint32_t(size < VAR_SET_LIMIT ? size : VAR_SET_LIMIT);
  WriteLe32(h + HDR_ATTRIBUTES, attributes);
  // The limit was applied while size was still 64 bits wide, so 0x100000010 becomes 0x1A000 and
  // not 0x10.
  WriteLe32(h + HDR_SIZE, copied);
  CopyBytes(var.data.bytes, data, copied);
  if (!var_request(3)) return VAR_NOT_PROCESSED;
  return var_status();
}

// A test's new board: nothing found on the old one is valid any more.
void platform_forget() {
  var_channel_close();
  release_secure_buffers();
  release_dsdt_search(kpfb);
  // The flags must fall with the mappings: if secure_open stayed set, secure_buffers_open would
  // report success over released buffers.
  kpfb_searched = kpfb_found = secure_open = false;
}

// Platform access: physical buffers through the driver, the flash window, the buffers the
// firmware names in its DSDT, and the flash and variable services on SMI port 0xB2.
#include "acpi/acpi_locator.h"
#include "tamarack/internal.h"

FLASH_CALLBACK_RECORD flash_callback_record;
bool flash_merge_flag = false;
SECURE_BUFFERS secure_buffers;

namespace {

// Flash parameter block fields.
constexpr uint32_t PARAM_BUFFER = 0, PARAM_FLAGS = 4, PARAM_OFFSET = 8, PARAM_COUNT = 12, PARAM_STATUS = 16;
// The firmware never leaves this in the status byte, so a request it did not serve is seen.
constexpr uint8_t STATUS_UNSERVED = 0xFF;

constexpr uint32_t KPFB_SIZE = 32, ANVM_SIZE = 24;
constexpr uint32_t FADT_COPY_SIZE = 4096;
constexpr uint8_t AML_NAME_OP = 0x08;

struct FLASH_CHANNEL {
  PHYS_BUFFER window, data, params;
  bool open;
} flash;

bool kpfb_searched = false, kpfb_found = false, secure_open = false;
DSDT_SEARCH kpfb;

struct VAR_CHANNEL {
  DSDT_SEARCH anvm;
  PHYS_BUFFER command, header, name, data;
  bool open;
} var;

void params_fill(uint32_t offset, uint32_t size, uint32_t flags) {
  uint8_t* p = flash.params.bytes;
  write32(p + PARAM_BUFFER, phys32(flash.data));
  write32(p + PARAM_FLAGS, flags);
  write32(p + PARAM_OFFSET, offset);
  write32(p + PARAM_COUNT, size);
}

void raise_flash_smi(uint8_t command) { raise_smi(command, phys32(flash.params), 0, 0); }

// Issue an erase or write whose status byte tells whether the part took it.
void flash_transfer(uint8_t command, uint32_t offset, uint32_t size, uint32_t flags, uint8_t failureCode) {
  params_fill(offset, size, flags);
  flash.params.bytes[PARAM_STATUS] = STATUS_UNSERVED;
  SetPortVal(FLASH_COMMAND_PORT, command, 1);
  raise_flash_smi(command);
  if (flash.params.bytes[PARAM_STATUS] != 0) {
    post_code(failureCode);
    tamarack_flash_failed = true;
  }
}

// The buffer the firmware names, or one of our own of the same size.
bool named_or_allocated(PHYS_BUFFER& buffer, bool named, uint32_t physical, uint32_t size) {
  if (named) return physical != 0 && phys_map(buffer, physical, size);
  return phys_allocate(buffer, size);
}

}  // namespace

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
  if (buffer.bytes) UnmapPhysicalMemory(buffer.mapping, buffer.bytes);
  if (buffer.allocation) FreePhysMemory(buffer.allocation);
  buffer = {};
}

void raise_smi(uint8_t value, uint32_t word1, uint32_t word2, uint32_t word4) {
  uint32_t registers[7] = {0, word1, word2, 0, word4, 0, 0};
  SetPortValReg(SMI_PORT, value, 1, registers);
}

void post_code(uint8_t value) { SetPortVal(0x80, value, 1); }

void cmos_write(uint8_t index, uint8_t value) {
  SetPortVal(0x70, index, 1);
  SetPortVal(0x71, value, 1);
}

bool find_dsdt_record(const char tag[4], uint32_t size, DSDT_SEARCH& s) {
  s = {};
  if (!phys_allocate(s.fadt, FADT_COPY_SIZE)) return false;
  fill_bytes(s.fadt.bytes, 0, FADT_COPY_SIZE);
  if (!CopyAcpiTable(ACPI_SIGNATURE_FACP, s.fadt.bytes, FADT_COPY_SIZE)) return false;
  uint32_t dsdt = read32(s.fadt.bytes + FADT_DSDT);
  if (!dsdt || !phys_map(s.header, dsdt, ACPI_HEADER_SIZE)) return false;
  uint32_t length = read32(s.header.bytes + ACPI_HEADER_LENGTH);
  if (length < ACPI_HEADER_SIZE || !phys_map(s.table, dsdt, length)) return false;
  const uint8_t* aml = s.table.bytes;
  // Name(TAG, address): the name operator, the four characters, a prefix byte, the dword; the
  // whole object must lie inside the table.
  for (uint32_t i = 0; i + 10 <= length; ++i) {
    if (aml[i] != AML_NAME_OP || !equal_bytes(aml + i + 1, tag, 4)) continue;
    uint32_t address = read32(aml + i + 6);
    return address != 0 && phys_map(s.record, address, size);
  }
  return false;
}

void release_dsdt_search(DSDT_SEARCH& s) {
  phys_release(s.record);
  phys_release(s.table);
  phys_release(s.header);
  phys_release(s.fadt);
}

bool secure_buffers_open() {
  if (secure_open) return true;
  if (!kpfb_searched) {
    kpfb_found = find_dsdt_record("KPFB", KPFB_SIZE, kpfb);
    if (!kpfb_found) release_dsdt_search(kpfb);
    kpfb_searched = true;
  }
  const uint8_t* r = kpfb_found ? kpfb.record.bytes : nullptr;
  SECURE_BUFFERS& b = secure_buffers;
  bool ok = named_or_allocated(b.query, r, r ? read32(r + 16) : 0, 512) &&
            named_or_allocated(b.chunkRequest, r, r ? read32(r + 20) : 0, 256) &&
            named_or_allocated(b.chunkData, r, r ? read32(r + 24) : 0, 0x10000) &&
            named_or_allocated(b.verifyRequest, r, r ? read32(r + 28) : 0, 256);
  if (!ok) {
    phys_release(b.query);
    phys_release(b.chunkRequest);
    phys_release(b.chunkData);
    phys_release(b.verifyRequest);
    return false;
  }
  secure_open = true;
  return true;
}

uint32_t flash_channel_open() {
  set_message("Driver shell error.");
  if (flash.open) return 0;
  if (!phys_map(flash.window, FLASH_WINDOW_BASE, ZUNA_IMAGE_SIZE)) return ZUNA_ERR_PLATFORM;
  if (!secure_buffers_open()) {
    flash_channel_close();
    return ZUNA_ERR_PLATFORM;
  }
  const uint8_t* r = kpfb_found ? kpfb.record.bytes : nullptr;
  if (!named_or_allocated(flash.data, r, r ? read32(r + 8) : 0, FLASH_DATA_BUFFER_SIZE) ||
      !named_or_allocated(flash.params, r, r ? read32(r + 12) : 0, FLASH_PARAMS_SIZE) || !flash.data.physical ||
      !flash.params.physical) {
    flash_channel_close();
    return ZUNA_ERR_PLATFORM;
  }
  flash.open = true;
  return 0;
}

void flash_channel_close() {
  phys_release(flash.window);
  phys_release(flash.data);
  phys_release(flash.params);
  flash.open = false;
}

const uint8_t* flash_window() { return flash.window.bytes; }
const uint8_t* flash_data_buffer() { return flash.data.bytes; }

uint32_t flash_checksum(const uint8_t* data, uint32_t size) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 4 <= size; i += 4) sum += read32(data + i);
  return ~sum;
}

void progress_callback() {
  if (!tamarack_callback) return;
  HALVEK_PROGRESS_RECORD record;
  copy_bytes(record.bytes, &flash_callback_record, sizeof record.bytes);
  SEG32_CALLBACK(tamarack_callback, record);
}

void flash_begin() {
  if (validating()) return;
  flash_callback_record.command = FLASH_BEGIN;
  flash_callback_record.buffer = phys32(flash.data);
  raise_flash_smi(FLASH_BEGIN);
  progress_callback();
}

void flash_read(uint32_t offset, uint32_t size) {
  if (size > FLASH_DATA_BUFFER_SIZE) size = FLASH_DATA_BUFFER_SIZE;
  flash_callback_record.offset = offset;
  flash_callback_record.count = size;
  flash_callback_record.command = FLASH_READ;
  progress_callback();
  fill_bytes(flash.data.bytes, 0, size);
  params_fill(offset, size, 0);
  SetPortVal(FLASH_COMMAND_PORT, FLASH_READ, 1);
  raise_flash_smi(FLASH_READ);
}

void flash_erase(uint32_t offset, uint32_t size) {
  if (validating()) return;
  flash_callback_record.offset = offset;
  flash_callback_record.count = size;
  flash_callback_record.command = FLASH_ERASE;
  progress_callback();
  flash_transfer(FLASH_ERASE, offset, size, 0, 0xCC);
}

void flash_write(uint32_t offset, uint32_t size, const uint8_t* data) {
  if (validating()) {
    ++ZUNA_block_count;
    return;
  }
  --ZUNA_block_count;
  if (size > FLASH_DATA_BUFFER_SIZE) size = FLASH_DATA_BUFFER_SIZE;
  flash_callback_record.offset = offset;
  flash_callback_record.count = size;
  copy_bytes(flash.data.bytes, data, size);
  flash_callback_record.checksum = flash_checksum(flash.data.bytes, size);
  flash_callback_record.command = FLASH_WRITE;
  progress_callback();
  flash_transfer(FLASH_WRITE, offset, size, flash_merge_flag ? FLASH_REQUEST_MERGED_NVRAM : 0, 0xDD);
}

void flash_end() {
  cmos_write(0x78, 0);
  if (validating()) return;
  flash_callback_record.command = FLASH_END;
  flash_callback_record.buffer = phys32(flash.data);
  progress_callback();
  raise_flash_smi(FLASH_END);
}

void flash_clear_nv() {
  copy_bytes(flash.data.bytes, "ClearNV", 8);
  params_fill(0, 0, 0);
  raise_flash_smi(FLASH_READ);
}

// ---- variable channel ----

namespace {

constexpr uint8_t VAR_SMI = 0xEF;
constexpr uint32_t VAR_NAME_SIZE = 512, VAR_DATA_SIZE = 0x20000, VAR_SET_LIMIT = 0x1A000;
constexpr uint32_t CMD_CODE = 0, CMD_HEADER = 4, CMD_ERROR = 24, CMD_CLEARED = 48;
constexpr uint32_t HDR_GUID = 0, HDR_NAME = 16, HDR_ATTRIBUTES = 20, HDR_SIZE = 24, HDR_DATA = 28;

bool var_request(uint8_t sub) {
  if (!var.open) return false;
  uint8_t* c = var.command.bytes;
  fill_bytes(c, 0, CMD_CLEARED);
  write32(c + CMD_HEADER, phys32(var.header));
  write32(c + CMD_CODE, uint32_t(sub) << 8 | VAR_SMI);
  raise_smi(VAR_SMI, 0, 0, phys32(var.command));
  return c[0] != VAR_SMI;
}

uint64_t var_status() {
  const uint8_t* c = var.command.bytes;
  if (!(read32(c + CMD_ERROR) & 1)) return 0;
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
  n = n + 1 > capacity ? capacity : n + 1;
  for (uint32_t i = 0; i + 1 < n; ++i) to[i] = name[i];
  to[n - 1] = 0;
  uint8_t* h = var.header.bytes;
  write32(h + HDR_NAME, phys32(var.name));
  copy_bytes(h + HDR_GUID, guid, 16);
  write32(h + HDR_DATA, phys32(var.data));
}

}  // namespace

bool var_channel_open() {
  if (var.open) return true;
  bool named = find_dsdt_record("ANVM", ANVM_SIZE, var.anvm);
  const uint8_t* r = named ? var.anvm.record.bytes : nullptr;
  bool ok = named_or_allocated(var.command, r, r ? read32(r + 8) : 0, 128) &&
            named_or_allocated(var.header, r, r ? read32(r + 12) : 0, 128) &&
            named_or_allocated(var.name, r, r ? read32(r + 16) : 0, VAR_NAME_SIZE) &&
            named_or_allocated(var.data, r, r ? read32(r + 20) : 0, VAR_DATA_SIZE);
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
  write32(h + HDR_SIZE, uint32_t(asked));
  fill_bytes(var.data.bytes, 0, uint32_t(asked));
  if (!var_request(1)) return VAR_NOT_PROCESSED;
  uint64_t status = var_status();
  uint32_t answered = read32(h + HDR_SIZE);
  if (status) {
    *size = answered;
    return status;
  }
  if (buffer) {
    uint64_t n = answered < *size ? answered : *size;
    if (n > VAR_DATA_SIZE) n = VAR_DATA_SIZE;
    copy_bytes(buffer, var.data.bytes, uint32_t(n));
  }
  *size = answered;
  if (attributes) *attributes = read32(h + HDR_ATTRIBUTES);
  return 0;
}

uint64_t set_firmware_variable(const uint16_t* name, const uint8_t guid[16], uint32_t attributes, uint64_t size,
                               const void* data) {
  if (!name || !guid || !data) return VAR_INVALID_PARAMETER;
  if (!var.open) return VAR_NOT_PROCESSED;
  var_header(name, guid);
  uint8_t* h = var.header.bytes;
  write32(h + HDR_ATTRIBUTES, attributes);
  write32(h + HDR_SIZE, uint32_t(size));
  copy_bytes(var.data.bytes, data, uint32_t(size < VAR_SET_LIMIT ? size : VAR_SET_LIMIT));
  if (!var_request(3)) return VAR_NOT_PROCESSED;
  return var_status();
}

// A test's new board: nothing found on the old one is valid any more.
void tamarack_forget_platform() {
  flash_channel_close();
  var_channel_close();
  phys_release(secure_buffers.query);
  phys_release(secure_buffers.chunkRequest);
  phys_release(secure_buffers.chunkData);
  phys_release(secure_buffers.verifyRequest);
  release_dsdt_search(kpfb);
  kpfb_searched = kpfb_found = secure_open = false;
  flash_callback_record = {};
  flash_merge_flag = false;
}

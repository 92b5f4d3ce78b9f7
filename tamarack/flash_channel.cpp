// The flash channel: the flash window, the flash service's buffers and its requests.
#include "tamarack/flash_channel.h"

#include "freestanding/bytes.h"
#include "tamarack/platform.h"
#include "tamarack/state.h"

// Carries requests to the firmware's flash service and reports them to the host.
// flash_channel_open must succeed before a request is made, because requests work through the
// mapped data buffer and parameter block held in the shared flash object. A read, erase or write
// records itself in flash_callback_record, runs progress_callback, fills the parameter block and
// raises an SMI whose status byte becomes the result. In a validate-only pass begin, erase, write
// and end return FLASH_SERVED_OK without an SMI, while reads still reach the firmware.
FLASH_CALLBACK_RECORD flash_callback_record;

namespace {

// Flash parameter block fields.
using firmware_smi::FLASH_PARAMS;
using firmware_smi::KPFB_RECORD;
constexpr uint32_t PARAM_BUFFER = offsetof(FLASH_PARAMS, buffer), PARAM_FLAGS = offsetof(FLASH_PARAMS, flags),
                   PARAM_OFFSET = offsetof(FLASH_PARAMS, offset), PARAM_COUNT = offsetof(FLASH_PARAMS, count),
                   PARAM_STATUS = offsetof(FLASH_PARAMS, status);
constexpr uint8_t POST_ERASE_REFUSED = 0xCC, POST_WRITE_REFUSED = 0xDD;

struct FLASH_CHANNEL {
  PHYS_BUFFER window, data, params;
  bool open;
  bool merging;
} flash;

// The status byte is left alone here because raise_flash_smi presets it. Begin and end requests
// skip this fill, so the block then still holds the fields of an earlier request.
void params_fill(uint32_t offset, uint32_t size, uint32_t flags) {
  uint8_t* p = flash.params.bytes;
  WriteLe32(p + PARAM_BUFFER, phys32(flash.data));
  WriteLe32(p + PARAM_FLAGS, flags);
  WriteLe32(p + PARAM_OFFSET, offset);
  WriteLe32(p + PARAM_COUNT, size);
}

// The firmware never leaves FLASH_UNSERVED in the status byte, so a request it did not serve
// still shows it afterwards.
uint8_t raise_flash_smi(uint8_t command) {
  flash.params.bytes[PARAM_STATUS] = FLASH_UNSERVED;
  raise_smi(command, phys32(flash.params), 0, 0);
  return flash.params.bytes[PARAM_STATUS];
}

// An erase or write: the command named on the command port, then the request.
uint8_t flash_transfer(uint8_t command, uint32_t offset, uint32_t size, uint32_t flags, uint8_t refusedCode) {
  params_fill(offset, size, flags);
  SetPortVal(FLASH_COMMAND_PORT, command, 1);
  uint8_t status = raise_flash_smi(command);
  if (status != FLASH_SERVED_OK) post_code(refusedCode);
  return status;
}

void describe(uint8_t command, uint32_t offset, uint32_t size) {
  flash_callback_record.offset = offset;
  flash_callback_record.count = size;
  flash_callback_record.command = command;
}

}  // namespace

STATUS flash_channel_open() {
  if (flash.open) return OK;
  constexpr STATUS refused = fail(ZUNA_ERR_PLATFORM, messages::DRIVER);
  // The window ends exactly at 4 GB: 0xFF000000 + 0x1000000 = 0x100000000.
  if (!phys_map(flash.window, FLASH_WINDOW_BASE, ZUNA_IMAGE_SIZE) || !secure_buffers_open()) {
    // Releasing a buffer that was never obtained does nothing, so one close serves each point of
    // failure.
    flash_channel_close();
    return refused;
  }
  const uint8_t* r = kpfb_record();
  if (!named_or_allocated(flash.data, r, r ? ReadLe32(r + offsetof(KPFB_RECORD, flashData)) : 0,
                          FLASH_DATA_BUFFER_SIZE) ||
      !named_or_allocated(flash.params, r, r ? ReadLe32(r + offsetof(KPFB_RECORD, flashParams)) : 0,
                          FLASH_PARAMS_SIZE) ||
      !flash.data.physical || !flash.params.physical) {
    flash_channel_close();
    return refused;
  }
  flash.open = true;
  return OK;
}

// The secure-update buffers and the KPFB record stay open, and flash.merging keeps its value.
void flash_channel_close() {
  phys_release(flash.window);
  phys_release(flash.data);
  phys_release(flash.params);
  flash.open = false;
}

const uint8_t* flash_window() { return flash.window.bytes; }
const uint8_t* flash_data_buffer() { return flash.data.bytes; }

// Adds little-endian dwords modulo 2^32 and inverts the sum: dwords 1 and 2 give ~3 = 0xFFFFFFFC.
// One to three trailing bytes are left out.
uint32_t flash_checksum(const uint8_t* data, uint32_t size) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i + 4 <= size; i += 4) sum += ReadLe32(data + i);
  return ~sum;
}

void progress_callback() {
  if (!tamarack_state.callback) return;
  HALVEK_PROGRESS_RECORD record;
  CopyBytes(record.bytes, &flash_callback_record, sizeof record.bytes);
  SEG32_CALLBACK(tamarack_state.callback, record);
}

void flash_merging(bool on) { flash.merging = on; }

uint8_t flash_begin() {
  if (validating()) return FLASH_SERVED_OK;
  flash_callback_record.command = FLASH_BEGIN;
  flash_callback_record.buffer = phys32(flash.data);
  uint8_t status = raise_flash_smi(FLASH_BEGIN);
  // Here the host is told after the SMI, while read, erase, write and end tell it before.
  progress_callback();
  return status;
}

uint8_t flash_read(uint32_t offset, uint32_t size) {
  if (size > FLASH_DATA_BUFFER_SIZE) size = FLASH_DATA_BUFFER_SIZE;
  describe(FLASH_READ, offset, size);
  progress_callback();
  // Zeroed first so that an unserved read leaves zeros, not the bytes of an earlier request.
  FillBytes(flash.data.bytes, 0, size);
  params_fill(offset, size, 0);
  SetPortVal(FLASH_COMMAND_PORT, FLASH_READ, 1);
  return raise_flash_smi(FLASH_READ);
}

uint8_t flash_erase(uint32_t offset, uint32_t size) {
  if (validating()) return FLASH_SERVED_OK;
  describe(FLASH_ERASE, offset, size);
  progress_callback();
  return flash_transfer(FLASH_ERASE, offset, size, 0, POST_ERASE_REFUSED);
}

uint8_t flash_write(uint32_t offset, uint32_t size, const uint8_t* data) {
  if (validating()) {
    // A validate-only pass counts up the writes it would make and a real pass counts down: three
    // counted, then three written, brings the counter back to its start.
    ++ZUNA_block_count;
    return FLASH_SERVED_OK;
  }
  --ZUNA_block_count;
  if (size > FLASH_DATA_BUFFER_SIZE) size = FLASH_DATA_BUFFER_SIZE;
  CopyBytes(flash.data.bytes, data, size);
  flash_callback_record.checksum = flash_checksum(flash.data.bytes, size);
  describe(FLASH_WRITE, offset, size);
  progress_callback();
  return flash_transfer(FLASH_WRITE, offset, size, flash.merging ? FLASH_REQUEST_MERGED_NVRAM : 0, POST_WRITE_REFUSED);
}

uint8_t flash_end() {
  // Comes before the validating test, so a validate-only pass writes this CMOS byte too.
  cmos_write(0x78, 0);
  if (validating()) return FLASH_SERVED_OK;
  flash_callback_record.command = FLASH_END;
  flash_callback_record.buffer = phys32(flash.data);
  progress_callback();
  return raise_flash_smi(FLASH_END);
}

// A read request whose data buffer holds "ClearNV": no command port write, no callback.
uint8_t flash_clear_nv() {
  // Eight bytes are the seven letters and the terminator. Nothing here tests validating(), so the
  // request goes out in a validate-only pass as well.
  CopyBytes(flash.data.bytes, "ClearNV", 8);
  params_fill(0, 0, 0);
  return raise_flash_smi(FLASH_READ);
}

void tamarack_forget_platform() {
  flash_channel_close();
  platform_forget();
  flash_callback_record = {};
  flash.merging = false;
}

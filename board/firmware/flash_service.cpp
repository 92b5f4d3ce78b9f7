/*
 * Serves the flash SMIs: each request is counted, its parameter block is located through EBX, and
 * the outcome goes back as one status byte in that block. Begin and end only switch the session
 * flag; the other commands go through transfer, which checks the data buffer and the range before
 * it touches the flash.
 */
#include "board/firmware/flash_service.h"

#include <cstring>

#include "board/devices/spi_flash.h"
#include "board/firmware/le_bytes.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "board/machine/machine.h"

namespace board {

FlashService::FlashService(Machine& machine, SpiFlash& flash, VariableStore& variables)
    : machine_(machine), flash_(flash), variables_(variables) {
  machine.knobs().add("flash.power_cut_at", powerCutAt_,
                      "the board loses power at the Nth flash service request, counted from 1 (0: never)");
  for (uint8_t v = SMI_FLASH_BEGIN; v <= SMI_FLASH_END; ++v)
    machine.smi().on(v, [this](const SmiContext& c) { serve(c); });
}

void FlashService::powerOn() {
  // The count restarts here, so the power cut knob refers to requests since the latest power-on.
  requests_ = 0;
  sessionOpen_ = false;
}

void FlashService::serve(const SmiContext& context) {
  // A disabled service neither counts the request nor writes a status, so the caller finds the
  // byte as it left it.
  if (!enabled) return;
  // The count is raised before the comparison: with the knob at 3, two requests are served and the
  // third cuts the power instead of being carried out.
  if (++requests_ == powerCutAt_) {
    machine_.event("power lost at flash request " + std::to_string(requests_));
    for (const auto& handler : powerCut_) handler();
    return;
  }
  uint8_t* params = requestBuffer(machine_.memory(), context.registers[REG_EBX], sizeof(FlashParams), true);
  switch (context.value) {
    // The session requests read no parameters; they only answer in the status byte.
    case SMI_FLASH_BEGIN:
    case SMI_FLASH_END:
      sessionOpen_ = context.value == SMI_FLASH_BEGIN;
      if (params) params[offsetof(FlashParams, status)] = FLASH_STATUS_OK;
      return;
  }
  if (!params) {
    machine_.event("flash request without a parameter block");
    return;
  }
  params[offsetof(FlashParams, status)] = transfer(context.value, params);
}

uint8_t FlashService::transfer(uint8_t command, uint8_t* params) {
  uint32_t buffer = le32(params + offsetof(FlashParams, buffer));
  uint32_t offset = le32(params + offsetof(FlashParams, offset));
  uint32_t count = le32(params + offsetof(FlashParams, count));
  // A count of 0 still asks for room for the clear text, so the comparison below stays within the
  // buffer.
  uint8_t* data = requestBuffer(machine_.memory(), buffer, count ? count : sizeof FLASH_CLEAR_NV_TEXT, true);
  if (!data) return FLASH_STATUS_BAD_BUFFER;

  if (command == SMI_FLASH_READ && offset == 0 && count == 0 &&
      std::memcmp(data, FLASH_CLEAR_NV_TEXT, sizeof FLASH_CLEAR_NV_TEXT) == 0) {
    bool saved = variables_.reset();
    machine_.event("firmware: NVRAM cleared, variables back to defaults");
    return saved ? FLASH_STATUS_OK : FLASH_STATUS_REFUSED;
  }
  // The offset is tested before the subtraction, which therefore cannot wrap. Adding instead
  // could: offset 0xFFFFFFFF plus count 2 gives 1 in 32 bits and would pass.
  if (count == 0 || count > FLASH_DATA_SIZE || offset >= FLASH_SIZE || count > FLASH_SIZE - offset)
    return FLASH_STATUS_BAD_RANGE;
  switch (command) {
    case SMI_FLASH_READ: flash_.read(offset, data, count); return FLASH_STATUS_OK;
    case SMI_FLASH_ERASE: return flash_.erase(offset, count) ? FLASH_STATUS_OK : FLASH_STATUS_REFUSED;
    case SMI_FLASH_WRITE: return flash_.program(offset, data, count) ? FLASH_STATUS_OK : FLASH_STATUS_REFUSED;
    default: return FLASH_STATUS_BAD_RANGE;
  }
}

}  // namespace board

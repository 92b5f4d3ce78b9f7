#pragma once
// Physical memory, 1, 2 or 4 bytes at a time, each access through its own one-page mapping.
// Callers use naturally aligned addresses: an access must not leave its page.
#include <stdint.h>

#include "kestrel/hw/hw_status.h"

namespace kestrel {

// HW_SUCCESS, or HW_MAP_FAILED with the result untouched.
[[nodiscard]] uint32_t MemReadByte(uint32_t address, uint8_t* value);
[[nodiscard]] uint32_t MemReadWord(uint32_t address, uint16_t* value);
[[nodiscard]] uint32_t MemReadDword(uint32_t address, uint32_t* value);
[[nodiscard]] uint32_t MemWriteByte(uint32_t address, uint8_t value);
[[nodiscard]] uint32_t MemWriteWord(uint32_t address, uint16_t value);
[[nodiscard]] uint32_t MemWriteDword(uint32_t address, uint32_t value);

}  // namespace kestrel

#pragma once
// The core regulator's registers at SMBus 0x20, as the voltage and load-line items change them.
#include <stdint.h>

namespace kestrel {

// (read & keep) | set on a register of the regulator at 0x20; HW_SUCCESS, or the SMBus error with
// nothing written when the read failed.
[[nodiscard]] uint32_t VrUpdateByte(uint8_t command, uint8_t keep, uint8_t set);

}  // namespace kestrel

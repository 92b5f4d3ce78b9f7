#pragma once
// The chipset's SMBus host controller (PCI 0:31.4), byte-data transfers only. No lock of its own:
// the controller's in-use semaphore is the only arbitration with the firmware, and callers that
// run a sequence of transfers hold the ACPI global lock around it.
#include <stdint.h>

#include "kestrel/hw/hw_status.h"

namespace kestrel {

// The controller's I/O base from its configuration space, 0 when the window cannot be mapped or
// the controller is unconfigured (base 0) or hidden (all ones).
uint16_t SmbusFindBase();

// One transaction on the host interface at `base`. `slaveAddress` carries the read bit in bit 0;
// `buffer` holds the byte written or receives the byte read. HW_SUCCESS or HW_DEVICE_ERROR.
[[nodiscard]] uint32_t SmbusTransaction(uint16_t base, uint8_t slaveAddress, uint8_t command, uint8_t protocol,
                                        uint8_t length, uint8_t* buffer);

// Read- and write-byte-data with a 7-bit device address. HW_SUCCESS, or HW_DEVICE_ERROR when the
// transfer failed or no controller was found; a failed read leaves 0 in `value`.
[[nodiscard]] uint32_t SmbusReadByte(uint8_t address, uint8_t command, uint8_t* value);
[[nodiscard]] uint32_t SmbusWriteByte(uint8_t address, uint8_t command, uint8_t value);

// The next transfer looks the controller up again (for a test that reconfigures the board).
void SmbusForgetBase();

}  // namespace kestrel

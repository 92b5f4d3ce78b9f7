#pragma once
// The Super I/O controller's configuration space (ports 0x2E/0x2F) and its hardware monitor's
// banked index/data pair (0x295/0x296). Every configuration operation opens and closes its own
// configuration session. None takes a lock: callers running a sequence on the controller hold the
// ACPI global lock around all of it, since the firmware drives the same ports.
#include <stdint.h>

namespace kestrel {

void SioEnterConfig();
void SioExitConfig();
void SioSelectDevice(uint8_t ldn);

void SioRead(uint8_t ldn, uint8_t reg, uint8_t* value);
void SioWrite(uint8_t ldn, uint8_t reg, uint8_t value);
// Read-modify-write inside one session.
void SioSetBits(uint8_t ldn, uint8_t reg, uint8_t mask);
void SioClearBits(uint8_t ldn, uint8_t reg, uint8_t mask);

// Two sessions each (an SioRead, then an SioWrite): another agent may change the register between.
void SioClearDriveBit(uint8_t reg, uint8_t bit);  // in the drive-type device
void SioSetActivateBits(uint8_t ldn, uint8_t mask);
void SioWriteBit(uint8_t ldn, uint8_t reg, uint8_t bit, uint8_t value);

// The bank stays selected afterwards; bank numbers use their low four bits.
void HwmSelectBank(uint8_t bank);
void HwmRead(uint8_t bank, uint8_t reg, uint8_t* value);
void HwmWrite(uint8_t bank, uint8_t reg, uint8_t value);

}  // namespace kestrel

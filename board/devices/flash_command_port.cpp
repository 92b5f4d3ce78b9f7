/*
 * Holds the low byte of the last write until it is overwritten, cleared or reset at power-on; the
 * write itself raises no SMI.
 */
#include "board/devices/flash_command_port.h"

#include "board/firmware/smi_services.h"
#include "board/machine/machine.h"

namespace board {

FlashCommandPort::FlashCommandPort(Machine& machine) {
  machine.io().claim(FLASH_COMMAND_PORT, 1, *this, "flash-command");
  machine.add(*this);
}

uint32_t FlashCommandPort::ioRead(uint16_t, unsigned) { return latch_; }

void FlashCommandPort::ioWrite(uint16_t, unsigned, uint32_t value) { latch_ = uint8_t(value); }

}  // namespace board

/*
 * Passes each port and memory access straight to the kit routine of the same width, for the build
 * that runs on the board itself; it keeps no state and logs nothing.
 */
#include "early_io.h"
#include "kit/io_lib.h"

namespace corvid {

uint8_t PortRead8(uint16_t port) { return kit::IoRead8(port); }
uint16_t PortRead16(uint16_t port) { return kit::IoRead16(port); }
uint32_t PortRead32(uint16_t port) { return kit::IoRead32(port); }
void PortWrite8(uint16_t port, uint8_t value) { kit::IoWrite8(port, value); }
void PortWrite16(uint16_t port, uint16_t value) { kit::IoWrite16(port, value); }
void PortWrite32(uint16_t port, uint32_t value) { kit::IoWrite32(port, value); }
uint32_t MemRead32(uint32_t address) { return kit::MmioRead32(address); }
void MemWrite16(uint32_t address, uint16_t value) { kit::MmioWrite16(address, value); }
void MemWrite32(uint32_t address, uint32_t value) { kit::MmioWrite32(address, value); }

}  // namespace corvid

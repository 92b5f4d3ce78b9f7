#pragma once
// The accesses the board's early initialisation makes: ports and physical memory. On the board
// they are instructions; the simulated board provides them for the native build.
#include <stdint.h>

namespace corvid {

uint8_t PortRead8(uint16_t port);
uint16_t PortRead16(uint16_t port);
uint32_t PortRead32(uint16_t port);
void PortWrite8(uint16_t port, uint8_t value);
void PortWrite16(uint16_t port, uint16_t value);
void PortWrite32(uint16_t port, uint32_t value);
uint32_t MemRead32(uint32_t address);
void MemWrite16(uint32_t address, uint16_t value);
void MemWrite32(uint32_t address, uint32_t value);

}  // namespace corvid

/*
 * Carries the early initialisation's port and memory accesses to the simulated machine attached at
 * the time. attachBoard sets the one shared pointer and the accesses reach it through machine(),
 * so a board must be attached before the first of them.
 */
#include "early_io_board.h"

#include <cstdlib>

#include "board/machine/machine.h"
#include "early_io.h"

namespace corvid {

namespace {

// Not owned: the machine must stay alive until it is detached.
board::Machine* attached = nullptr;

board::Machine& machine() {
  // A boot block with no board under it has nowhere to go.
  if (!attached) std::abort();
  return *attached;
}

// Logs before writing, so the entry is there even when the address space does not take the store.
void store(uint32_t address, unsigned width, uint32_t value) {
  machine().log().record({board::AccessKind::MmioWrite, address, width, value, {}});
  machine().memory().write(address, width, value);
}

}  // namespace

void attachBoard(board::Machine* m) { attached = m; }

uint8_t PortRead8(uint16_t port) { return uint8_t(machine().portRead(port, 1)); }
uint16_t PortRead16(uint16_t port) { return uint16_t(machine().portRead(port, 2)); }
uint32_t PortRead32(uint16_t port) { return machine().portRead(port, 4); }
void PortWrite8(uint16_t port, uint8_t value) { machine().portWrite(port, 1, value); }
void PortWrite16(uint16_t port, uint16_t value) { machine().portWrite(port, 2, value); }
void PortWrite32(uint16_t port, uint32_t value) { machine().portWrite(port, 4, value); }
uint32_t MemRead32(uint32_t address) { return machine().memory().read(address, 4); }
void MemWrite16(uint32_t address, uint16_t value) { store(address, 2, value); }
void MemWrite32(uint32_t address, uint32_t value) { store(address, 4, value); }

}  // namespace corvid

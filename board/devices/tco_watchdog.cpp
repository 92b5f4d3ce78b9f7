/*
 * The registers are plain storage: a write only keeps its bytes and nothing here counts time, so
 * whether the timer is halted is worked out from the stored TCO1_CNT value.
 */
#include "board/devices/tco_watchdog.h"

#include "board/machine/machine.h"

namespace board {

using namespace pch_tco;

TcoWatchdog::TcoWatchdog(Machine& machine) {
  machine.io().claim(TCO_BASE, TCO_SIZE, *this, "tco");
  machine.add(*this);
}

uint32_t TcoWatchdog::ioRead(uint16_t port, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned at = port - TCO_BASE + i;
    // A byte past the block reads as 0xFF: a dword read starting on the last register returns
    // 0xFFFFFF above that register's byte.
    v |= uint32_t(at < state_.regs.size() ? state_.regs[at] : 0xFF) << (8 * i);
  }
  return v;
}

void TcoWatchdog::ioWrite(uint16_t port, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    unsigned at = port - TCO_BASE + i;
    if (at < state_.regs.size()) state_.regs[at] = uint8_t(value >> (8 * i));
  }
}

}  // namespace board

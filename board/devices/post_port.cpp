/*
 * Keeps the low byte of each write as the value to read back, appends it to the code history and
 * reports it as a machine event.
 */
#include "board/devices/post_port.h"

#include <cstdio>

#include "board/machine/machine.h"

namespace board {

PostPort::PostPort(Machine& machine) : machine_(machine) {
  machine.io().claim(POST_CODE_PORT, 1, *this, "post code");
  machine.add(*this);
}

void PostPort::ioWrite(uint16_t, unsigned, uint32_t value) {
  last_ = uint8_t(value);
  codes_.push_back(last_);
  char text[16];
  std::snprintf(text, sizeof text, "post 0x%02X", last_);
  machine_.event(text);
}

}  // namespace board

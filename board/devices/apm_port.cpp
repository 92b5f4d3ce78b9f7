/*
 * Two byte latches, of which only APM_CNT has a side effect.
 */
#include "board/devices/apm_port.h"

#include "board/machine/machine.h"

namespace board {

ApmPort::ApmPort(Machine& machine) : machine_(machine) {
  machine.io().claim(APM_CNT, 2, *this, "apm");
  machine.add(*this);
}

uint32_t ApmPort::ioRead(uint16_t port, unsigned) { return port == APM_CNT ? control_ : status_; }

void ApmPort::ioWrite(uint16_t port, unsigned, uint32_t value) {
  if (port == APM_STS) {
    status_ = uint8_t(value);
    return;
  }
  // Latched before the SMI is raised, so a read of the port while it is handled returns the new
  // byte.
  control_ = uint8_t(value);
  machine_.raiseSmi(APM_CNT, control_);
}

}  // namespace board

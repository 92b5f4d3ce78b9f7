/*
 * Sends bytes one at a time to COM1, waiting without a timeout for LSR_THRE before each write.
 */
#include "serial_port.h"

#include "io_lib.h"
#include "regs/uart_16550_regs.h"

namespace kit {

void SerialPortWrite(const char* bytes, size_t length) {
  using namespace uart16550;
  for (size_t i = 0; i < length; i++) {
    while ((IoRead8(COM1_BASE + LSR) & LSR_THRE) == 0) {
    }
    IoWrite8(COM1_BASE + THR, uint8_t(bytes[i]));
  }
}

}  // namespace kit

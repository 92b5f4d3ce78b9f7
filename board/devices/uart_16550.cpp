/*
 * Serves the COM1 ports from a small register image, testing the decode path anew at each access
 * because the bridge or the Super I/O can be reprogrammed in between. Sent characters are appended
 * to a string at once, so neither the divisor nor the FIFO setting delays them. The latch bit in
 * line control decides, for reads and writes alike, what the first two offsets mean.
 */
#include "board/devices/uart_16550.h"

#include <cstdio>

#include "board/devices/lpc/lpc_bridge.h"
#include "board/devices/superio/superio.h"
#include "board/machine/machine.h"

namespace board {

using namespace uart16550;

namespace {
constexpr uint8_t IIR_NO_INTERRUPT = 0x01;
}  // namespace

Uart16550::Uart16550(Machine& machine, LpcBridge& lpc, SuperIo& superIo) : lpc_(lpc), superIo_(superIo) {
  machine.io().claim(COM1_BASE, 8, *this, "uart (serial port A)");
  machine.knobs().add("uart.programmed", programmed_,
                      "the UART holds divisor 1, line control 0x03 and FIFOs on from reset, as earlier code left it");
  machine.add(*this);
}

void Uart16550::powerOn() {
  // This also empties the transmitted text and the lost write count, so both cover one power-on
  // only.
  state_ = State{};
  if (programmed_) {
    state_.dll = 1;
    state_.lcr = LCR_8N1;
    state_.fifoEnabled = true;
  }
}

std::string Uart16550::summary() const {
  char text[96];
  std::snprintf(text, sizeof text, "0x3F8, divisor %u, line control 0x%02X%s", divisor(), state_.lcr,
                reachable(COM1_BASE) ? "" : ", not decoded");
  return text;
}

bool Uart16550::reachable(uint16_t port) const { return lpc_.forwards(port) && superIo_.serialDecodes(port); }

uint32_t Uart16550::ioRead(uint16_t port, unsigned width) {
  if (!reachable(port)) return allOnes(width);
  return readRegister(uint16_t(port - COM1_BASE));
}

void Uart16550::ioWrite(uint16_t port, unsigned, uint32_t value) {
  if (!reachable(port)) {
    ++state_.lostWrites;
    return;
  }
  // Just the low byte is used: a 16-bit write of 0x0341 to the first port sends 0x41 and leaves
  // the next register alone.
  writeRegister(uint16_t(port - COM1_BASE), uint8_t(value));
}

uint8_t Uart16550::readRegister(uint16_t offset) const {
  bool dlab = state_.lcr & LCR_DLAB;
  switch (offset) {
    case RBR: return dlab ? state_.dll : 0;
    case IER: return dlab ? state_.dlm : state_.ier;
    // Bit 0 set means that no interrupt is pending, so sources enabled in IER never show up here.
    case IIR: return uint8_t((state_.fifoEnabled ? IIR_FIFOS_ENABLED : 0) | IIR_NO_INTERRUPT);
    case LCR: return state_.lcr;
    case MCR: return state_.mcr;
    case LSR: return LSR_THRE | LSR_TEMT;  // the transmitter is always done: bytes leave at once
    case MSR: return 0;                    // nothing connected
    default: return state_.scr;
  }
}

void Uart16550::writeRegister(uint16_t offset, uint8_t value) {
  bool dlab = state_.lcr & LCR_DLAB;
  switch (offset) {
    case THR:
      // With the latch bit set, writing 0x0C here and 0x00 to the next offset gives divisor 12,
      // and no character is sent.
      if (dlab)
        state_.dll = value;
      else
        state_.transmitted += char(value);
      break;
    case IER:
      if (dlab)
        state_.dlm = value;
      else
        state_.ier = value & 0x0F;
      break;
    // This offset reads back as IIR, so the enable bit is kept apart and shows there as the FIFO
    // bits.
    case FCR: state_.fifoEnabled = value & FCR_FIFO_ENABLE; break;
    case LCR: state_.lcr = value; break;
    case MCR: state_.mcr = value & 0x1F; break;
    case LSR:
    case MSR: break;  // read-only
    default: state_.scr = value; break;
  }
}

}  // namespace board

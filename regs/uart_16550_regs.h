#pragma once
// 16550 UART registers, as offsets from the port's base.
#include <stdint.h>

namespace uart16550 {

constexpr uint16_t COM1_BASE = 0x3F8;

constexpr uint16_t RBR = 0;  // receive buffer (read, DLAB 0)
constexpr uint16_t THR = 0;  // transmit holding (write, DLAB 0)
constexpr uint16_t DLL = 0;  // divisor latch low (DLAB 1)
constexpr uint16_t DLM = 1;  // divisor latch high (DLAB 1)
constexpr uint16_t IER = 1;  // interrupt enable (DLAB 0)
constexpr uint16_t IIR = 2;  // interrupt identification (read)
constexpr uint8_t IIR_FIFOS_ENABLED = 0xC0;
constexpr uint16_t FCR = 2;  // FIFO control (write)
constexpr uint8_t FCR_FIFO_ENABLE = 0x01;
constexpr uint8_t FCR_RX_RESET = 0x02;
constexpr uint8_t FCR_TX_RESET = 0x04;
constexpr uint16_t LCR = 3;  // line control
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint16_t MCR = 4;         // modem control
constexpr uint16_t LSR = 5;         // line status
constexpr uint8_t LSR_THRE = 0x20;  // transmit holding register empty
constexpr uint8_t LSR_TEMT = 0x40;  // transmitter empty
constexpr uint16_t MSR = 6;         // modem status
constexpr uint16_t SCR = 7;         // scratch

}  // namespace uart16550

#pragma once
// The board's early platform initialisation, run once temporary RAM exists: stops the chipset
// watchdog, opens the legacy decodes the Super I/O and its serial port need, programs the
// Super I/O's first serial port and the UART behind it.
#include <stdint.h>

namespace corvid {

constexpr uint32_t STATUS_DECODE_LOCKED = 0x80000003;  // the PCH refuses decode changes

constexpr uint16_t TCO1_CNT = 0x408;  // u16, the TCO watchdog's control register
constexpr uint16_t TCO1_CNT_TMR_HLT = 1u << 11;

// A row of the Super I/O initialisation table: with mask 0 the value is written as it stands,
// otherwise the port is read, ANDed with the mask and ORed with the value.
struct SIO_INIT_ENTRY {
  uint16_t port;
  uint8_t mask;
  uint8_t value;
};

[[nodiscard]] uint32_t SetSerialDecodeRange();
void SetDecodeEnables();
void OpenGenericDecode(uint16_t base, uint16_t length);
void SerialPortInit();

}  // namespace corvid

extern "C" void platform_early_init(uint32_t handOffBlock, uint32_t ramStart, uint32_t ramEnd);

/*
 * Turns single register accesses into complete port sequences, so a test can name a device and
 * register without tracking what was selected before. Configuration accesses open the space,
 * select the logical device, move one byte and close the space again, while monitor accesses
 * select their bank first and leave it selected. The GPIO setup is built from these configuration
 * accesses. The memory helpers map one byte, use it and unmap it, and can be given the address
 * computed for a pad.
 */
#pragma once
// The controller's port sequences as driver software performs them, through the machine's
// driver-level operations so that the access log records each one.
#include <cstdint>

#include "board/machine/machine.h"
#include "regs/pch_gpio_regs.h"
#include "regs/superio_regs.h"

namespace board::test {

// The key goes out twice because the space opens only on two in a row.
inline void sioEnter(Machine& m) {
  m.portWrite(sio::SIO_INDEX, 1, sio::SIO_ENTER_KEY);
  m.portWrite(sio::SIO_INDEX, 1, sio::SIO_ENTER_KEY);
}
inline void sioExit(Machine& m) { m.portWrite(sio::SIO_INDEX, 1, sio::SIO_EXIT_KEY); }
inline void sioSelect(Machine& m, uint8_t ldn) {
  m.portWrite(sio::SIO_INDEX, 1, sio::CR_LDN);
  m.portWrite(sio::SIO_DATA, 1, ldn);
}
inline uint8_t sioRead(Machine& m, uint8_t ldn, uint8_t reg) {
  sioEnter(m);
  sioSelect(m, ldn);
  m.portWrite(sio::SIO_INDEX, 1, reg);
  uint8_t v = uint8_t(m.portRead(sio::SIO_DATA, 1));
  sioExit(m);
  return v;
}
inline void sioWrite(Machine& m, uint8_t ldn, uint8_t reg, uint8_t value) {
  sioEnter(m);
  sioSelect(m, ldn);
  m.portWrite(sio::SIO_INDEX, 1, reg);
  m.portWrite(sio::SIO_DATA, 1, value);
  sioExit(m);
}
// Reads and writes back in two separate sequences, changing one bit: 0xF0 with bit 2 set becomes
// 0xF4.
inline void sioWriteBit(Machine& m, uint8_t ldn, uint8_t reg, unsigned bit, bool value) {
  uint8_t v = sioRead(m, ldn, reg);
  sioWrite(m, ldn, reg, uint8_t((v & ~(1u << bit)) | (unsigned(value) << bit)));
}

// Only the low four bits are replaced, so 0x80 with bank 2 becomes 0x82. The index is written
// again before the data so that the write surely lands on the bank register.
inline void hwmSelectBank(Machine& m, uint8_t bank) {
  m.portWrite(sio::HWM_INDEX, 1, sio::HWM_BANK_SELECT);
  uint8_t old = uint8_t(m.portRead(sio::HWM_DATA, 1));
  m.portWrite(sio::HWM_INDEX, 1, sio::HWM_BANK_SELECT);
  m.portWrite(sio::HWM_DATA, 1, uint8_t((old & 0xF0) | (bank & 0x0F)));
}
inline uint8_t hwmRead(Machine& m, uint8_t bank, uint8_t reg) {
  hwmSelectBank(m, bank);
  m.portWrite(sio::HWM_INDEX, 1, reg);
  return uint8_t(m.portRead(sio::HWM_DATA, 1));
}
inline void hwmWrite(Machine& m, uint8_t bank, uint8_t reg, uint8_t value) {
  hwmSelectBank(m, bank);
  m.portWrite(sio::HWM_INDEX, 1, reg);
  m.portWrite(sio::HWM_DATA, 1, value);
}
inline uint8_t readout(Machine& m, uint8_t reg) { return uint8_t(m.portRead(uint16_t(sio::HWM_WINDOW + reg), 1)); }
// The high byte is at reg and the low byte at the next port: 0x04 and 0xB0 give 0x04B0, or 1200.
inline uint16_t readoutWord(Machine& m, uint8_t reg) { return uint16_t(readout(m, reg) << 8 | readout(m, reg + 1)); }

// A GPIO pin made an output or an input the way the board's software does it.
inline void sioGpioConfig(Machine& m, uint8_t pin, bool input, bool level) {
  // The tens digit picks the group and the units digit the bit: pin 52 is bit 2 of group 5. The
  // units digit must stay within 0 to 7 to fit a register.
  const sio::SioGpioGroup& g = sio::SIO_GPIO_GROUPS[pin / 10];
  unsigned bit = pin % 10;
  sioWriteBit(m, sio::LDN_GPIO_PP_OD, g.driveTypeReg, bit, false);
  // The mask is added to what is already active, so other groups on the same logical device stay
  // on.
  sioWrite(m, g.ldn, sio::CR_ACTIVATE, uint8_t(sioRead(m, g.ldn, sio::CR_ACTIVATE) | g.activateMask));
  sioWriteBit(m, g.ldn, g.directionReg, bit, input);
  // level is ignored for an input, whose data register is left alone.
  if (!input) sioWriteBit(m, g.ldn, g.dataReg, bit, level);
}

// A pad's DW0 through a one-operation mapping, as the pad operations reach it.
inline uint64_t padAddress(uint32_t pad) {
  const pch::GpioGroup& g = pch::GPIO_GROUPS[pch::padGroup(pad)];
  // Pads lie a fixed stride apart from their group's offset, so index 3 is three strides in.
  return pch::sbregAddress(g.portId, uint16_t(g.padCfgOffset + pch::padIndex(pad) * pch::PAD_CFG_STRIDE));
}
inline uint8_t memReadByte(Machine& m, uint64_t address) {
  uint32_t h;
  uint8_t* p = m.map(address, 1, h);
  // The value is copied out first because p is not to be used after unmap.
  uint8_t v = p[0];
  m.unmap(h, p);
  return v;
}
inline void memWriteByte(Machine& m, uint64_t address, uint8_t value) {
  uint32_t h;
  uint8_t* p = m.map(address, 1, h);
  p[0] = value;
  m.unmap(h, p);
}

}  // namespace board::test

/*
 * Keeps the Super I/O's configuration registers behind an index/data port pair that answers only
 * after two enter keys. Registers up to CR_GLOBAL_LAST are shared; those above belong to the
 * logical device that CR_LDN selects. Reads overlay the stored bytes with the watchdog's state and
 * the GPIO pin levels, and writes to the watchdog's registers are passed on to it. Pin levels are
 * worked out on demand from latch, direction, drive type and outside input.
 */
#include "board/devices/superio/superio.h"

#include "board/machine/machine.h"

namespace board {

using namespace sio;

SuperIo::SuperIo(Machine& machine) : machine_(machine), watchdog_(machine) {
  machine.io().claim(SIO_INDEX, 2, *this, "super i/o configuration");
  machine.knobs().add("superio.inputs_low", inputsLow_, "GPIO pins (group * 10 + bit) held low from outside");
  machine.add(*this);
}

void SuperIo::powerOn() {
  state_ = State{};
  state_.global[CR_FAN_CTRL_CFG] = FAN_CTRL_CFG_UPDATE;
  state_.global[CR_MULTI_FUNC_2C] = MULTI_FUNC_2C_AUX_EQ;
  state_.inputs.fill(0xFF);  // board pull-ups
  // Must follow the fill, which would raise these pins again. Pin 26 is bit 6 of group 2.
  for (uint64_t pin : inputsLow_) setPinInput(uint8_t(pin), false);
  for (const SioGpioGroup& g : SIO_GPIO_GROUPS) {
    state_.ldn[g.ldn][g.directionReg] = 0xFF;           // every pin an input
    state_.ldn[LDN_GPIO_PP_OD][g.driveTypeReg] = 0xFF;  // open drain
  }
  // Serial port A comes up inactive with no base: the boot block gives it one.
  state_.ldn[LDN_UARTA][CR_IRQ] = UARTA_RESET_IRQ;
  watchdog_.powerOn();
}

// High byte first: 0x03 and 0xF8 give 0x3F8. It is 0 until software sets a base.
uint16_t SuperIo::serialBase() const {
  return uint16_t(state_.ldn[LDN_UARTA][CR_IO_BASE_HI] << 8 | state_.ldn[LDN_UARTA][CR_IO_BASE_LO]);
}

uint32_t SuperIo::ioRead(uint16_t port, unsigned) {
  if (!state_.configMode) return 0xFF;
  return port == SIO_INDEX ? state_.index : readRegister(state_.index);
}

void SuperIo::ioWrite(uint16_t port, unsigned, uint32_t value) {
  uint8_t v = uint8_t(value);
  if (!state_.configMode) {
    // Only the index port listens, and only to two enter keys in a row.
    if (port != SIO_INDEX) return;
    if (v == SIO_ENTER_KEY && state_.keyPending) {
      state_.configMode = true;
      state_.keyPending = false;
    } else {
      // Any other byte on the index port breaks the sequence, so the two keys must be adjacent
      // there.
      state_.keyPending = v == SIO_ENTER_KEY;
    }
    return;
  }
  if (port == SIO_INDEX) {
    // The exit key is never stored as an index, so the register of that number cannot be selected
    // through the ports.
    if (v == SIO_EXIT_KEY)
      state_.configMode = false;
    else
      state_.index = v;
    return;
  }
  writeRegister(state_.index, v);
}

// Borrows CR_LDN so the read gets the same live overlays as one through the ports, then restores
// it, because software's own selection must survive.
uint8_t SuperIo::reg(uint8_t ldn, uint8_t r) {
  uint8_t saved = state_.global[CR_LDN];
  state_.global[CR_LDN] = ldn;
  uint8_t v = readRegister(r);
  state_.global[CR_LDN] = saved;
  return v;
}

int SuperIo::gpioGroupOfData(uint8_t ldn, uint8_t r) const {
  for (unsigned g = 0; g < SIO_GPIO_GROUP_COUNT; ++g)
    if (SIO_GPIO_GROUPS[g].ldn == ldn && SIO_GPIO_GROUPS[g].dataReg == r) return int(g);
  return -1;
}

uint8_t SuperIo::readRegister(uint8_t r) {
  if (r <= CR_GLOBAL_LAST) return state_.global[r];
  // Keeps any selected number inside the array, while CR_LDN itself reads back as written.
  uint8_t ldn = state_.global[CR_LDN] % LDN_COUNT;
  uint8_t v = state_.ldn[ldn][r];
  if (ldn == LDN_WDT1_GPIO_0_1 && r == CR_ACTIVATE)
    return uint8_t((v & ~WDT1_ACTIVATE) | (watchdog_.active() ? WDT1_ACTIVATE : 0));
  if (ldn == LDN_WDT1_GPIO_0_1 && r == CR_WDT1_COUNTER) return watchdog_.counter();
  if (ldn == LDN_ACPI && r == CR_WDT_ROUTING)
    return uint8_t((v & ~(WDT_ROUTING_RESET | WDT_ROUTING_MINUTES)) | watchdog_.routing());
  int group = gpioGroupOfData(ldn, r);
  if (group >= 0) {
    uint8_t level = 0;
    // A data register reads the pins, not the latch: an open-drain output set to 1 but held low
    // outside reads 0.
    for (unsigned bit = 0; bit < 8; ++bit) level |= uint8_t(pinLevel(uint8_t(group * 10 + bit)) << bit);
    return level;
  }
  return v;
}

void SuperIo::writeRegister(uint8_t r, uint8_t v) {
  if (r <= CR_GLOBAL_LAST) {
    state_.global[r] = v;
    return;
  }
  uint8_t ldn = state_.global[CR_LDN] % LDN_COUNT;
  // Stored even for a GPIO data register, where the byte is the output latch that pinLevel() uses.
  state_.ldn[ldn][r] = v;
  if (ldn == LDN_WDT1_GPIO_0_1 && r == CR_ACTIVATE) watchdog_.setActive(v & WDT1_ACTIVATE);
  if (ldn == LDN_WDT1_GPIO_0_1 && r == CR_WDT1_COUNTER) watchdog_.load(v);
  if (ldn == LDN_ACPI && r == CR_WDT_ROUTING) watchdog_.setRouting(v & (WDT_ROUTING_RESET | WDT_ROUTING_MINUTES));
}

// Splits the decimal pin number: 57 is group 5, bit 7, while 58 is refused because a group has
// eight bits.
bool SuperIo::pinSplit(uint8_t pin, unsigned& group, unsigned& bit) const {
  group = pin / 10;
  bit = pin % 10;
  return group < SIO_GPIO_GROUP_COUNT && bit < 8;
}

bool SuperIo::pinIsOutput(uint8_t pin) const {
  unsigned group, bit;
  if (!pinSplit(pin, group, bit)) return false;
  const SioGpioGroup& g = SIO_GPIO_GROUPS[group];
  bool active = state_.ldn[g.ldn][CR_ACTIVATE] & g.activateMask;
  bool output = !(state_.ldn[g.ldn][g.directionReg] >> bit & 1);
  return active && output;
}

bool SuperIo::pinLevel(uint8_t pin) const {
  unsigned group, bit;
  // A number that names no pin reads high, like an undriven one.
  if (!pinSplit(pin, group, bit)) return true;
  const SioGpioGroup& g = SIO_GPIO_GROUPS[group];
  bool floating = state_.inputs[group] >> bit & 1;
  if (!pinIsOutput(pin)) return floating;
  bool latch = state_.ldn[g.ldn][g.dataReg] >> bit & 1;
  bool openDrain = state_.ldn[LDN_GPIO_PP_OD][g.driveTypeReg] >> bit & 1;
  // A 0 in the latch always pulls low; a 1 drives high only in push-pull mode, and in open drain
  // leaves the level to the outside.
  return latch ? (openDrain ? floating : true) : false;
}

void SuperIo::setPinInput(uint8_t pin, bool level) {
  unsigned group, bit;
  if (!pinSplit(pin, group, bit)) return;
  state_.inputs[group] = uint8_t((state_.inputs[group] & ~(1u << bit)) | (unsigned(level) << bit));
}

}  // namespace board

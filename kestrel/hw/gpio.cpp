#include "kestrel/hw/gpio.h"

#include "kestrel/hw/memory.h"
#include "kestrel/hw/superio.h"
#include "kestrel/hw/trace.h"
#include "regs/pch_gpio_regs.h"
#include "regs/superio_regs.h"

namespace kestrel {

namespace {

constexpr uint8_t PINS_PER_GROUP = 10;
constexpr uint8_t LAST_PIN_BIT = 7;

// DW0 bits 15-8 as the byte at address + 1.
constexpr uint8_t DW0_BYTE1_TXDIS = uint8_t(pch::PAD_CFG_DW0_GPIOTXDIS >> 8);
constexpr uint8_t DW0_BYTE1_RXDIS = uint8_t(pch::PAD_CFG_DW0_GPIORXDIS >> 8);
constexpr uint16_t DW0_BUFFERS = uint16_t(pch::PAD_CFG_DW0_GPIOTXDIS | pch::PAD_CFG_DW0_GPIORXDIS);

const sio::SioGpioGroup* SplitPin(uint8_t pin, uint8_t* bit) {
  *bit = pin % PINS_PER_GROUP;
  unsigned group = pin / PINS_PER_GROUP;
  if (*bit > LAST_PIN_BIT || group >= sio::SIO_GPIO_GROUP_COUNT) {
    Trace("Pin Number over 7 or Pin Group over 9.\n");
    return nullptr;
  }
  return &sio::SIO_GPIO_GROUPS[group];
}

bool PadInTable(uint32_t pad) { return pch::padGroup(pad) < pch::GPIO_GROUP_COUNT; }

// Read a byte of the pad's DW0, change it, write it back; every access looks the pad up anew.
// Nothing is written when the read failed: the byte would carry a guess into the pad's mode bits.
uint32_t UpdatePadByte(uint32_t pad, uint8_t byte, uint8_t set, uint8_t clear) {
  if (!PadInTable(pad)) return HW_MAP_FAILED;
  uint8_t value = 0;
  uint32_t result = MemReadByte(PchGpioPadToMmioAddress(pad) + byte, &value);
  if (result != HW_SUCCESS) return result;
  return MemWriteByte(PchGpioPadToMmioAddress(pad) + byte, uint8_t((value & ~clear) | set));
}

}  // namespace

void OemLib::ConfigSioGpio(uint8_t pin, uint8_t inOut, uint8_t level) {
  Trace("OemLib::ConfigSioGpio, Pin = %d, InOut = %d, Level = %d.\n", pin, inOut, level);
  uint8_t bit = 0;
  const sio::SioGpioGroup* row = SplitPin(pin, &bit);
  if (!row) return;
  SioClearDriveBit(row->driveTypeReg, bit);
  SioSetActivateBits(row->ldn, row->activateMask);
  if (inOut == 0) {
    SioWriteBit(row->ldn, row->directionReg, bit, 0);
    SioWriteBit(row->ldn, row->dataReg, bit, level);
  } else {
    SioWriteBit(row->ldn, row->directionReg, bit, 1);
  }
}

bool OemLib::ReadSioGpioLevel(uint8_t pin) {
  Trace("OemLib::ReadSioGpioLevel, Pin = %d.\n", pin);
  uint8_t bit = 0;
  const sio::SioGpioGroup* row = SplitPin(pin, &bit);
  if (!row) return false;
  uint8_t data = 0;
  SioRead(row->ldn, row->dataReg, &data);
  return (data >> bit) & 1;
}

bool SioGpioGroupRegisters(uint8_t group, uint8_t* ldn, uint8_t* dataReg) {
  if (group >= sio::SIO_GPIO_GROUP_COUNT) return false;
  *ldn = sio::SIO_GPIO_GROUPS[group].ldn;
  *dataReg = sio::SIO_GPIO_GROUPS[group].dataReg;
  return true;
}

uint32_t PchGpioPadToMmioAddress(uint32_t pad) {
  if (!PadInTable(pad)) {
    Trace("PchGpioPadToMmioAddress, GpioPad = 0x%x is outside the GPIO group table.\n", pad);
    return 0;
  }
  const pch::GpioGroup& row = pch::GPIO_GROUPS[pch::padGroup(pad)];
  uint16_t offset = uint16_t(row.padCfgOffset + pch::padIndex(pad) * pch::PAD_CFG_STRIDE);
  Trace("PchGpioPadToMmioAddress, GpioPad = 0x%x, Pid = 0x%x, Offset = 0x%x.\n", pad, row.portId, offset);
  return uint32_t(pch::sbregAddress(row.portId, offset));
}

uint32_t PchGpioSetInput(uint32_t pad) { return UpdatePadByte(pad, 1, DW0_BYTE1_TXDIS, DW0_BYTE1_RXDIS); }

uint32_t PchGpioSetOutput(uint32_t pad, uint8_t level) {
  uint32_t result = UpdatePadByte(pad, 1, DW0_BYTE1_RXDIS, DW0_BYTE1_TXDIS);
  if (result != HW_SUCCESS) return result;
  const uint8_t tx = uint8_t(pch::PAD_CFG_DW0_GPIOTXSTATE);
  return UpdatePadByte(pad, 0, level ? tx : 0, level ? 0 : tx);
}

uint8_t PchGpioGetInput(uint32_t pad) {
  uint8_t value = 0;
  if (!PadInTable(pad) || MemReadByte(PchGpioPadToMmioAddress(pad), &value) != HW_SUCCESS) return 0;
  return (value & pch::PAD_CFG_DW0_GPIORXSTATE) ? 1 : 0;
}

uint8_t PchGpioGetDirection(uint32_t pad) {
  uint16_t dw0 = 0;
  if (!PadInTable(pad) || MemReadWord(PchGpioPadToMmioAddress(pad), &dw0) != HW_SUCCESS) dw0 = 0;
  switch (dw0 & DW0_BUFFERS) {
    case pch::PAD_CFG_DW0_GPIOTXDIS: return PCH_GPIO_INPUT;
    case pch::PAD_CFG_DW0_GPIORXDIS:
      return (dw0 & pch::PAD_CFG_DW0_GPIOTXSTATE) ? PCH_GPIO_OUTPUT_HIGH : PCH_GPIO_OUTPUT_LOW;
    case DW0_BUFFERS: return PCH_GPIO_BOTH_DISABLED;
    default: return PCH_GPIO_BOTH_ENABLED;
  }
}

}  // namespace kestrel

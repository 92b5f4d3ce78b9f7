#include "kestrel/hw/superio.h"

#include "kestrel/hw/io.h"
#include "regs/superio_regs.h"

namespace kestrel {

using namespace sio;

namespace {

constexpr uint8_t BANK_MASK = 0x0F;

// Opens a session on `ldn` and points the index at `reg`.
void SioAddress(uint8_t ldn, uint8_t reg) {
  SioEnterConfig();
  SioSelectDevice(ldn);
  WritePortByte(SIO_INDEX, reg);
}

}  // namespace

void SioEnterConfig() {
  WritePortByte(SIO_INDEX, SIO_ENTER_KEY);
  WritePortByte(SIO_INDEX, SIO_ENTER_KEY);
}

void SioExitConfig() { WritePortByte(SIO_INDEX, SIO_EXIT_KEY); }

void SioSelectDevice(uint8_t ldn) {
  WritePortByte(SIO_INDEX, CR_LDN);
  WritePortByte(SIO_DATA, ldn);
}

void SioRead(uint8_t ldn, uint8_t reg, uint8_t* value) {
  SioAddress(ldn, reg);
  *value = ReadPortByte(SIO_DATA);
  SioExitConfig();
}

void SioWrite(uint8_t ldn, uint8_t reg, uint8_t value) {
  SioAddress(ldn, reg);
  WritePortByte(SIO_DATA, value);
  SioExitConfig();
}

void SioSetBits(uint8_t ldn, uint8_t reg, uint8_t mask) {
  SioAddress(ldn, reg);
  WritePortByte(SIO_DATA, ReadPortByte(SIO_DATA) | mask);
  SioExitConfig();
}

void SioClearBits(uint8_t ldn, uint8_t reg, uint8_t mask) {
  SioAddress(ldn, reg);
  WritePortByte(SIO_DATA, ReadPortByte(SIO_DATA) & ~mask);
  SioExitConfig();
}

void SioClearDriveBit(uint8_t reg, uint8_t bit) {
  uint8_t value = 0;
  SioRead(LDN_GPIO_PP_OD, reg, &value);
  SioWrite(LDN_GPIO_PP_OD, reg, value & ~(1u << bit));
}

void SioSetActivateBits(uint8_t ldn, uint8_t mask) {
  uint8_t value = 0;
  SioRead(ldn, CR_ACTIVATE, &value);
  SioWrite(ldn, CR_ACTIVATE, value | mask);
}

void SioWriteBit(uint8_t ldn, uint8_t reg, uint8_t bit, uint8_t value) {
  uint8_t old = 0;
  SioRead(ldn, reg, &old);
  SioWrite(ldn, reg, uint8_t((old & ~(1u << bit)) | (value & 1u) << bit));
}

void HwmSelectBank(uint8_t bank) {
  // Bits 7-4 of the bank select register are not ours to change.
  WritePortByte(HWM_INDEX, HWM_BANK_SELECT);
  uint8_t old = ReadPortByte(HWM_DATA);
  WritePortByte(HWM_INDEX, HWM_BANK_SELECT);
  WritePortByte(HWM_DATA, uint8_t((old & ~BANK_MASK) | (bank & BANK_MASK)));
}

void HwmRead(uint8_t bank, uint8_t reg, uint8_t* value) {
  HwmSelectBank(bank);
  WritePortByte(HWM_INDEX, reg);
  *value = ReadPortByte(HWM_DATA);
}

void HwmWrite(uint8_t bank, uint8_t reg, uint8_t value) {
  HwmSelectBank(bank);
  WritePortByte(HWM_INDEX, reg);
  WritePortByte(HWM_DATA, value);
}

}  // namespace kestrel

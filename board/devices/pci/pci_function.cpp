/*
 * Keeps configuration space as bytes in little-endian order, with a parallel array of write masks.
 * Software's writes pass through the masks and then reach the hook, while the model's own set()
 * bypasses both.
 */
#include "board/devices/pci/pci_function.h"

#include "board/devices/pci/pci_regs.h"

namespace board {

using namespace pci;

PciFunction::PciFunction(uint16_t vendorId, uint16_t deviceId, uint32_t classCode) {
  set(PCI_VENDOR_ID, 2, vendorId);
  set(PCI_DEVICE_ID, 2, deviceId);
  set(PCI_CLASS_PROG, 1, classCode & 0xFF);
  set(PCI_CLASS_PROG + 1, 2, classCode >> 8);
  // The masks start at zero, so until a device opens more, these command bits are all that
  // software can change.
  setWritable(PCI_COMMAND, 2, 0x0507);
}

uint32_t PciFunction::configRead(uint16_t offset, unsigned width) const {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    if (offset + i < config_.size()) v |= uint32_t(config_[offset + i]) << (8 * i);
  // Bytes past the end of the space contribute zero.
  return v;
}

void PciFunction::set(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i)
    if (offset + i < config_.size()) config_[offset + i] = uint8_t(value >> (8 * i));
}

void PciFunction::setWritable(uint16_t offset, unsigned width, uint32_t mask) {
  for (unsigned i = 0; i < width; ++i)
    if (offset + i < writable_.size()) writable_[offset + i] = uint8_t(mask >> (8 * i));
}

void PciFunction::configWrite(uint16_t offset, unsigned width, uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    if (offset + i >= config_.size()) break;
    uint8_t mask = writable_[offset + i];
    // Masked-out bits keep their old value: 0xFFFF written to a zero command register leaves
    // 0x0507.
    config_[offset + i] = uint8_t((config_[offset + i] & ~mask) | (uint8_t(value >> (8 * i)) & mask));
  }
  configWritten(offset, width);
}

}  // namespace board

/*
 * Looks up the device by the low seven address bits and forwards the transfer; a missing device
 * and a device's refusal both come back as false.
 */
#include "board/devices/smbus/smbus_bus.h"

namespace board {

SmbusDevice* SmbusBus::at(uint8_t address) const {
  auto it = devices_.find(address & 0x7F);
  return it == devices_.end() ? nullptr : it->second;
}

bool SmbusBus::readByte(uint8_t address, uint8_t command, uint8_t& value) const {
  SmbusDevice* d = at(address);
  return d && d->readByte(command, value);
}

bool SmbusBus::writeByte(uint8_t address, uint8_t command, uint8_t value) const {
  SmbusDevice* d = at(address);
  return d && d->writeByte(command, value);
}

}  // namespace board

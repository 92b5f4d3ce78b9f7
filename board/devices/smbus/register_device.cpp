/*
 * Serves byte registers from a 256-entry array indexed by command and mirrors the whole array to a
 * named state entry. The table of registers decides which commands are acknowledged and what they
 * reset to.
 */
#include "board/devices/smbus/register_device.h"

#include <cstring>
#include <vector>

#include "board/machine/machine.h"

namespace board {

SmbusRegisterDevice::SmbusRegisterDevice(Machine& machine, SmbusBus& bus, uint8_t address, std::string stateName,
                                         std::span<const Register> registers)
    : machine_(machine), stateName_(std::move(stateName)), registers_(registers) {
  bus.attach(address, *this);
  machine.add(*this);
}

void SmbusRegisterDevice::powerOn() {
  regs_.fill(0);
  for (const auto& r : registers_) regs_[r.command] = r.reset;
  // Stored values go over the defaults, so the load has to follow them; if it fails, the defaults
  // stand.
  loadState();
  machine_.state().watch(stateName_, [this] { loadState(); });
}

void SmbusRegisterDevice::loadState() {
  std::vector<uint8_t> stored;
  if (machine_.state().loadExact(stateName_, stored, regs_.size()))
    std::memcpy(regs_.data(), stored.data(), regs_.size());
}

bool SmbusRegisterDevice::implemented(uint8_t command) const {
  for (const auto& r : registers_)
    if (r.command == command) return true;
  return false;
}

bool SmbusRegisterDevice::readByte(uint8_t command, uint8_t& value) {
  if (!implemented(command)) return false;
  value = regs_[command];
  return true;
}

bool SmbusRegisterDevice::writeByte(uint8_t command, uint8_t value) {
  if (!implemented(command)) return false;
  // The derived class may adjust the value first, and the adjusted result is what gets stored and
  // saved.
  regs_[command] = written(command, value);
  machine_.state().save(stateName_, regs_.data(), regs_.size());
  return true;
}

}  // namespace board

/*
 * Keeps 256 bytes that software reaches by latching an index on one port and moving data through
 * the next. Reads prefer a registered source over the RAM, and port writes to such a byte are
 * dropped. Other writes go through setByte, which saves the whole array each time, so that powerOn
 * can load it back.
 */
#include "board/devices/cmos.h"

#include <cstring>

#include "board/machine/machine.h"

namespace board {

namespace {
constexpr const char* kCmosState = "cmos.bin";
}

Cmos::Cmos(Machine& machine) : machine_(machine) {
  machine.io().claim(CMOS_INDEX, 4, *this, "cmos");
  machine.add(*this);
}

void Cmos::powerOn() {
  frozen_ = false;
  ram_.fill(0);
  ram_[RTC_REG_A] = 0x26;
  ram_[RTC_REG_B] = 0x02;
  ram_[RTC_REG_D] = RTC_REG_D_VRT;
  // Comes after the defaults so that stored bytes replace them; when the load fails, the defaults
  // stand.
  loadState();
  machine_.state().watch(kCmosState, [this] { loadState(); });
}

void Cmos::loadState() {
  std::vector<uint8_t> stored;
  if (machine_.state().loadExact(kCmosState, stored, ram_.size())) std::memcpy(ram_.data(), stored.data(), ram_.size());
}

void Cmos::setByte(uint8_t index, uint8_t value) {
  if (frozen_) return;
  ram_[index] = value;
  machine_.state().save(kCmosState, ram_.data(), ram_.size());
}

uint8_t Cmos::readByte(uint8_t index) const {
  auto source = sources_.find(index);
  return source != sources_.end() ? source->second() : ram_[index];
}

void Cmos::writeByte(uint8_t index, uint8_t value) {
  if (!sources_.contains(index)) setByte(index, value);
}

uint32_t Cmos::ioRead(uint16_t port, unsigned) {
  switch (port) {
    case CMOS_DATA: return readByte(index_);
    // Bit 7 selects the upper bank: extended index 0x10 reaches byte 0x90.
    case CMOS_EXT_DATA: return readByte(0x80 | extIndex_);
    default: return 0xFF;  // the index registers read back nothing useful
  }
}

void Cmos::ioWrite(uint16_t port, unsigned, uint32_t value) {
  switch (port) {
    case CMOS_INDEX: index_ = value & ~CMOS_INDEX_NMI_DISABLE; break;
    case CMOS_DATA: writeByte(index_, uint8_t(value)); break;
    case CMOS_EXT_INDEX: extIndex_ = value & 0x7F; break;
    case CMOS_EXT_DATA: writeByte(0x80 | extIndex_, uint8_t(value)); break;
  }
}

}  // namespace board

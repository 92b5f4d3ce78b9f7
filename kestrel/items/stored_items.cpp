#include "kestrel/items/stored_items.h"

#include "kestrel/hw/io.h"

namespace kestrel {

namespace {

struct CmosPorts {
  uint16_t index, data;
};

CmosPorts CmosPortsFor(uint8_t index) {
  return index < CMOS_EXT_FIRST ? CmosPorts{CMOS_INDEX, CMOS_DATA} : CmosPorts{CMOS_EXT_INDEX, CMOS_EXT_DATA};
}

// Index write, then data read: the index selects the byte the data port reaches.
uint8_t SelectAndRead(const CmosPorts& ports, uint8_t index) {
  WritePortByte(ports.index, index);
  return ReadPortByte(ports.data);
}

}  // namespace

// The CMOS ports report no errors.
bool C_CMOS_ITEM::ReadValue(int32_t* out) {
  *out = (SelectAndRead(CmosPortsFor(index_), index_) >> shift_) & mask_;
  return true;
}

bool C_CMOS_ITEM::WriteValue(int32_t value) {
  CmosPorts ports = CmosPortsFor(index_);
  uint8_t old = SelectAndRead(ports, index_);
  uint32_t field = uint32_t(mask_) << shift_;
  // The index still selects the byte: it is not written again.
  WritePortByte(ports.data, static_cast<uint8_t>((old & ~field) | ((uint32_t(value) & mask_) << shift_)));
  return true;
}

bool C_VARIABLE_ITEM::ReadValue(int32_t* out) {
  uint32_t value = 0;
  if (GetUefiVariable(name_, *guid_, offset_, size_, &value) != HW_SUCCESS) return false;
  if (size_ == 1) value &= 0xFF;
  if (size_ == 2) value &= 0xFFFF;
  *out = static_cast<int32_t>(value);
  return true;
}

bool C_VARIABLE_ITEM::WriteValue(int32_t value) {
  return SetUefiVariable(name_, *guid_, offset_, size_, static_cast<uint32_t>(value)) == HW_SUCCESS;
}

}  // namespace kestrel

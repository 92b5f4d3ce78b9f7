#include "kestrel/cpu/external_voltage_items.h"

#include "kestrel/hw/gpio.h"
#include "kestrel/hw/pci.h"
#include "kestrel/hw/smbus.h"
#include "kestrel/hw/trace.h"
#include "kestrel/hw/vr_registers.h"
#include "kestrel/items/graphics_flags.h"
#include "regs/vr_regs.h"

namespace kestrel {

using namespace vr;

namespace {

constexpr ItemId GRAPHICS_VOLTAGE_ID = 0x03020061;

// VID 71 is 600 mV, the bottom of the absolute range.
constexpr int32_t VID_AT_MINIMUM = 71;
constexpr uint32_t VID_MAX = 0xFF;
constexpr int32_t OFFSET_ZERO_VALUE = 127;

struct VoltageRange {
  int32_t defaultValue;
  uint32_t minimum, step, count;
};
constexpr VoltageRange ABSOLUTE_RANGE = {0, 600, 5, 221};         // 600 ... 1700 mV
constexpr VoltageRange OFFSET_RANGE = {127, 0x00FFFD85, 5, 255};  // -635 ... +635 mV

constexpr uint8_t CORE_OFFSETS[] = {VR_CORE_OFFSET_PS0, VR_CORE_OFFSET_PS1, VR_CORE_OFFSET_PS2, VR_CORE_OFFSET_PS3};
constexpr uint8_t GRAPHICS_OFFSETS[] = {VR_GFX_OFFSET_PS0, VR_GFX_OFFSET_PS1};

constexpr uint8_t MISC_BELOW_DEFAULT = 0x80;
constexpr uint8_t MISC_STEPS = 0x7F;

struct RailPad {
  ItemId id;
  uint32_t pad;
};
constexpr RailPad RAIL_PADS[] = {
    {0x03020035, 0x08000014},  // CPU 1.8V small rail
    {0x03020037, 0x08000013},  // PCH core
    {0x03020038, 0x08000015},  // PCH 1.05V primary
    {0x03020039, 0x08110015},  // PCH 1.8V primary
};

bool InRange(int32_t value, uint32_t count) { return value >= 0 && uint32_t(value) < count; }

// With ITEM_OP_SAVE, the value plus one to the item's slice: status DONE and true, or FAILED and
// false when the variable did not take it, so that nothing is applied after a failed save.
bool SaveValuePlusOne(C_CACHED_ITEM& item, ITEM_STATUS* pStatus) {
  pStatus->status = ITEM_STATUS_DONE;
  if (!(pStatus->operation & ITEM_OP_SAVE) || item.WriteValue(pStatus->value + 1)) return true;
  pStatus->status = ITEM_STATUS_FAILED;
  return false;
}

}  // namespace

C_VRM_VOLTAGE_ITEM::C_VRM_VOLTAGE_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset, uint8_t modeRegister1,
                                       uint8_t modeRegister2, uint8_t absoluteRegister)
    : C_OCMR_ITEM(info, size, offset),
      modeRegister1_(modeRegister1),
      modeRegister2_(modeRegister2),
      voltageRegister_(absoluteRegister),
      dID_(info->id) {
  // An unreadable mode register counts as 0: offset mode, the range that cannot overshoot.
  static_cast<void>(SmbusReadByte(VR_SMBUS_ADDRESS, modeRegister1_, &ModeValue1_));
  static_cast<void>(SmbusReadByte(VR_SMBUS_ADDRESS, modeRegister2_, &ModeValue2_));
  Trace("tarn90+ _smb_mod_cmd1  : 0x%x, _smb_mod_cmd2  : 0x%x\n", modeRegister1_, modeRegister2_);
  Trace("tarn91+ ModeValue1  : 0x%x, ModeValue2  : 0x%x, dID  : 0x%x\n", ModeValue1_, ModeValue2_, dID_);

  IsIgdEnabled(&IGD_OR_OGD);
  uint16_t vendor = 0xFFFF;
  ReadIgdVendorId(&vendor);
  if (vendor != PCI_VENDOR_INTEL && dID_ == GRAPHICS_VOLTAGE_ID) {
    info_.flags |= ITEM_FLAG_INTERNAL;
    return;
  }

  const VoltageRange& range = Absolute() ? ABSOLUTE_RANGE : OFFSET_RANGE;
  info_.minimum = range.minimum;
  info_.step = range.step;
  info_.count = range.count;
  info_.defaultValue = range.defaultValue;
  if (!Absolute()) voltageRegister_ = Graphics() ? GRAPHICS_OFFSETS[0] : CORE_OFFSETS[0];
  defaultValue_ = info_.defaultValue;
}

bool C_VRM_VOLTAGE_ITEM::Absolute() const { return ModeValue1_ & VR_MODE1_VID_MODE; }

bool C_VRM_VOLTAGE_ITEM::Graphics() const { return dID_ == GRAPHICS_VOLTAGE_ID; }

void C_VRM_VOLTAGE_ITEM::GetItem(ITEM_STATUS* pStatus) {
  uint8_t cur = 0;
  // A failed transfer is no voltage: the caller sees the failure, not 600 mV or 0 offset.
  if (SmbusReadByte(VR_SMBUS_ADDRESS, voltageRegister_, &cur) != HW_SUCCESS) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  Trace("tarnD0+ dCurrentIndex  : 0x%x, dID  : 0x%x, ModeValue1  : 0x%x\n", cur, dID_, ModeValue1_);
  if (Absolute()) {
    int32_t value = defaultValue_ + cur - VID_AT_MINIMUM;
    if (ModeValue2_ & VR_MODE2_OFFSET_EN) {
      uint8_t offset = 0;
      if (SmbusReadByte(VR_SMBUS_ADDRESS, Graphics() ? GRAPHICS_OFFSETS[0] : CORE_OFFSETS[0], &offset) != HW_SUCCESS) {
        pStatus->status = ITEM_STATUS_FAILED;
        return;
      }
      // The offset register is two's complement.
      value += int8_t(offset);
    }
    pStatus->value = value;
  } else if (cur < 0x80) {
    pStatus->value = cur + OFFSET_ZERO_VALUE;
  } else if (cur > 0x80) {
    pStatus->value = OFFSET_ZERO_VALUE - (256 - cur);
  } else {
    pStatus->value = OFFSET_ZERO_VALUE;
  }
  Trace(Graphics() ? "tarnD2+ dOutValue  : 0x%x\n" : "tarnD1+ dOutValue  : 0x%x\n", pStatus->value);
  pStatus->status = ITEM_STATUS_DONE;
}

void C_VRM_VOLTAGE_ITEM::SetItem(ITEM_STATUS* pStatus) {
  Trace("tarnC0+ dCurrentIndex  : 0x%x\n", pStatus->value);
  pStatus->status = ITEM_STATUS_DONE;
  if (!(pStatus->operation & ITEM_OP_APPLY)) return;
  // Past the range the VID or offset byte would wrap to a voltage nobody asked for.
  if (!InRange(pStatus->value, info_.count)) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  if (Absolute()) {
    ApplyAbsolute(pStatus);
  } else {
    ApplyOffset(pStatus);
  }
}

uint32_t C_VRM_VOLTAGE_ITEM::WriteOffsets(uint8_t offset) {
  const uint8_t* first = Graphics() ? GRAPHICS_OFFSETS : CORE_OFFSETS;
  uint32_t count = Graphics() ? sizeof GRAPHICS_OFFSETS : sizeof CORE_OFFSETS;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t result = SmbusWriteByte(VR_SMBUS_ADDRESS, first[i], offset);
    if (result != HW_SUCCESS) return result;
  }
  return HW_SUCCESS;
}

// Each step stops the sequence when its transfer fails: a mode register is never written from a
// read that did not happen, and the item reports the failure.
void C_VRM_VOLTAGE_ITEM::ApplyAbsolute(ITEM_STATUS* pStatus) {
  pStatus->status = ITEM_STATUS_FAILED;
  if (VrUpdateByte(modeRegister1_, 0xFF, VR_MODE1_VID_OVERRIDE) != HW_SUCCESS) return;
  if (VrUpdateByte(modeRegister2_, uint8_t(~VR_MODE2_OFFSET_EN), 0) != HW_SUCCESS) return;
  ModeValue2_ &= uint8_t(~VR_MODE2_OFFSET_EN);
  int32_t vid = VID_AT_MINIMUM + pStatus->value - defaultValue_;
  // The VID register stops at 0xFF: the excess goes to the offset registers.
  if (vid > int32_t(VID_MAX)) {
    if (WriteOffsets(uint8_t(vid - int32_t(VID_MAX))) != HW_SUCCESS) return;
    if (VrUpdateByte(modeRegister2_, 0xFF, VR_MODE2_OFFSET_EN) != HW_SUCCESS) return;
    ModeValue2_ |= VR_MODE2_OFFSET_EN;
    vid = int32_t(VID_MAX);
  }
  if (SmbusWriteByte(VR_SMBUS_ADDRESS, voltageRegister_, uint8_t(vid)) != HW_SUCCESS) return;
  Trace(Graphics() ? "tarnC3+ nVolIndex  : 0x%x\n" : "tarnC1+ nVolIndex  : 0x%x\n", vid);
  pStatus->status = ITEM_STATUS_DONE;
}

void C_VRM_VOLTAGE_ITEM::ApplyOffset(ITEM_STATUS* pStatus) {
  pStatus->status = ITEM_STATUS_FAILED;
  uint8_t offset = uint8_t(pStatus->value - OFFSET_ZERO_VALUE);
  if (VrUpdateByte(modeRegister1_, uint8_t(~VR_MODE1_VID_OVERRIDE), 0) != HW_SUCCESS) return;
  if (VrUpdateByte(modeRegister2_, 0xFF, VR_MODE2_OFFSET_EN) != HW_SUCCESS) return;
  ModeValue2_ |= VR_MODE2_OFFSET_EN;
  if (WriteOffsets(offset) != HW_SUCCESS) return;
  Trace(Graphics() ? "tarnC4+ nVolIndex  : 0x%x\n" : "tarnC2+ nVolIndex  : 0x%x\n", offset);
  pStatus->status = ITEM_STATUS_DONE;
}

C_MISC_VOLTAGE::C_MISC_VOLTAGE(const ITEM_INFO* info, uint32_t size, uint32_t offset, uint8_t address, uint8_t command)
    : C_OCMR_ITEM(info, size, offset), address_(address), command_(command), defaultValue_(info->defaultValue) {}

void C_MISC_VOLTAGE::GetItem(ITEM_STATUS* pStatus) {
  Trace("C_MISC_VOLTAGE::GetItem Start...\n");
  uint8_t r = 0;
  if (SmbusReadByte(address_ >> 1, command_, &r) != HW_SUCCESS) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  if (r & MISC_BELOW_DEFAULT) {
    pStatus->value = defaultValue_ - (r & MISC_STEPS);
  } else {
    pStatus->value = defaultValue_ + r;
  }
  pStatus->status = ITEM_STATUS_DONE;
  Trace("C_MISC_VOLTAGE::GetItem: pStatus->value = 0x%x\n", pStatus->value);
}

void C_MISC_VOLTAGE::SetItem(ITEM_STATUS* pStatus) {
  Trace("C_MISC_VOLTAGE::SetItem Start...\n");
  // A value past the range would store, or put on the rail, a voltage outside what the item offers.
  if (!InRange(pStatus->value, info_.count)) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  if (!SaveValuePlusOne(*this, pStatus)) return;
  if (pStatus->operation & ITEM_OP_APPLY) {
    int32_t value = pStatus->value;
    uint32_t steps = value >= defaultValue_ ? uint32_t(value - defaultValue_) : uint32_t(defaultValue_ - value);
    uint32_t r = value >= defaultValue_ ? steps : steps | MISC_BELOW_DEFAULT;
    // More steps than the magnitude holds would turn into the sign bit.
    if (steps > MISC_STEPS || SmbusWriteByte(address_ >> 1, command_, uint8_t(r)) != HW_SUCCESS)
      pStatus->status = ITEM_STATUS_FAILED;
    Trace("C_MISC_VOLTAGE::SetItem nVolIndex = %x\n", r);
  }
}

uint32_t C_GPIO_VOLTAGE_ITEM::PadOf(ItemId id) {
  for (const RailPad& r : RAIL_PADS)
    if (r.id == id) return r.pad;
  return 0;
}

void C_GPIO_VOLTAGE_ITEM::GetItem(ITEM_STATUS* pStatus) {
  pStatus->value = PchGpioGetDirection(PadOf(info_.id)) == PCH_GPIO_OUTPUT_HIGH ? 1 : 0;
  pStatus->status = ITEM_STATUS_DONE;
}

void C_GPIO_VOLTAGE_ITEM::SetItem(ITEM_STATUS* pStatus) {
  if (!SaveValuePlusOne(*this, pStatus)) return;
  if (pStatus->operation & ITEM_OP_APPLY) {
    uint32_t pad = PadOf(info_.id);
    uint32_t result = (pStatus->value & 1) ? PchGpioSetOutput(pad, 1) : PchGpioSetInput(pad);
    if (result != HW_SUCCESS) pStatus->status = ITEM_STATUS_FAILED;
  }
}

}  // namespace kestrel

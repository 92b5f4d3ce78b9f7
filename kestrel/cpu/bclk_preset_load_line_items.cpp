#include "kestrel/cpu/bclk_preset_load_line_items.h"

#include "freestanding/bytes.h"
#include "kestrel/cpu/cpu_catalogue.h"
#include "kestrel/firmware/global_lock.h"
#include "kestrel/hw/io.h"
#include "kestrel/hw/smbus.h"
#include "kestrel/hw/trace.h"
#include "kestrel/hw/vr_registers.h"
#include "kestrel/items/graphics_flags.h"
#include "regs/cpu_regs.h"
#include "regs/vr_regs.h"

namespace kestrel {

using namespace vr;

namespace {

constexpr ItemId LOAD_LINE_ID = 0x0E080020;
constexpr ItemId POWER_PHASE_ID = 0x0E080026;
constexpr ItemId GRAPHICS_LOAD_LINE_ID = 0x0E08002A;

constexpr int32_t CUSTOM_RATIO_REPORTED = 2;
constexpr int32_t CUSTOM_RATIO_UNCHANGED = 0xFF;
constexpr int32_t PRESET_MANUAL = 1;

constexpr uint8_t LoadLineLevels[] = {0xEE, 0xCC, 0x99, 0x88, 0x66, 0x44, 0x22, 0x00};
constexpr uint8_t GraphicsLoadLineLevels[] = {0xEE, 0xCC, 0x99, 0x88, 0x66, 0x44, 0x22, 0x00};
constexpr uint32_t LEVELS = sizeof LoadLineLevels;

constexpr POWER_PHASE_ROW PowerPhaseRows[] = {
    {0x00, 0x00, {0x00, 0x00, 0x00, 0x00}, 0x00, 0x00, 0x33, 0x33},  // 0 "Standard"
    {0x20, 0x10, {0x33, 0x33, 0x19, 0x00}, 0x00, 0x00, 0x33, 0x33},  // 1 "Extreme"
};
constexpr uint32_t POWER_PHASE_ROWS = sizeof PowerPhaseRows / sizeof PowerPhaseRows[0];
// Accepted without touching the regulator: the value only becomes the current one.
constexpr int32_t POWER_PHASE_KEEP = 3;
constexpr uint8_t PHASE_CFG_KEEP = 0x8F;  // the firmware's bits of VR_PHASE_CFG
constexpr uint8_t PHASE_THRESHOLDS[] = {VR_PHASE_TH1, VR_PHASE_TH2, VR_PHASE_TH3, VR_PHASE_TH4};

// The index of the first level equal to every register read, or `fallback`.
uint32_t LevelOf(const uint8_t* levels, const uint8_t* registers, uint32_t count, int32_t* value) {
  uint8_t bytes[2] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t result = SmbusReadByte(VR_SMBUS_ADDRESS, registers[i], &bytes[i]);
    if (result != HW_SUCCESS) return result;
  }
  for (uint32_t level = 0; level < LEVELS; ++level) {
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) all = all && bytes[i] == levels[level];
    if (all) {
      *value = int32_t(level);
      break;
    }
  }
  return HW_SUCCESS;
}

uint32_t ApplyPowerPhaseRow(const POWER_PHASE_ROW& row) {
  uint32_t result = VrUpdateByte(VR_CORE_MODE1, uint8_t(~VR_MODE1_ALL_PHASE), row.allPhase);
  if (result == HW_SUCCESS) result = VrUpdateByte(VR_CORE_MODE2, uint8_t(~VR_MODE2_SHED_DIS), row.shedDis);
  for (uint32_t i = 0; i < sizeof PHASE_THRESHOLDS && result == HW_SUCCESS; ++i)
    result = SmbusWriteByte(VR_SMBUS_ADDRESS, PHASE_THRESHOLDS[i], row.threshold[i]);
  if (result == HW_SUCCESS) result = VrUpdateByte(VR_PHASE_CFG, PHASE_CFG_KEEP, row.shedLevel);
  if (result == HW_SUCCESS) result = SmbusWriteByte(VR_SMBUS_ADDRESS, VR_PHASE_TH5, row.threshold5);
  if (result == HW_SUCCESS) result = SmbusWriteByte(VR_SMBUS_ADDRESS, VR_PHASE_GAIN_A, row.gainA);
  if (result == HW_SUCCESS) result = SmbusWriteByte(VR_SMBUS_ADDRESS, VR_PHASE_GAIN_B, row.gainB);
  return result;
}

// The row the regulator holds, read back over the registers and bits that ApplyPowerPhaseRow
// writes; `value` is left alone when they match no row (the firmware may have set its own).
uint32_t PowerPhaseOf(int32_t* value) {
  POWER_PHASE_ROW held{};
  uint8_t mode1 = 0, mode2 = 0, cfg = 0;
  uint32_t result = SmbusReadByte(VR_SMBUS_ADDRESS, VR_CORE_MODE1, &mode1);
  if (result == HW_SUCCESS) result = SmbusReadByte(VR_SMBUS_ADDRESS, VR_CORE_MODE2, &mode2);
  for (uint32_t i = 0; i < sizeof PHASE_THRESHOLDS && result == HW_SUCCESS; ++i)
    result = SmbusReadByte(VR_SMBUS_ADDRESS, PHASE_THRESHOLDS[i], &held.threshold[i]);
  if (result == HW_SUCCESS) result = SmbusReadByte(VR_SMBUS_ADDRESS, VR_PHASE_CFG, &cfg);
  if (result == HW_SUCCESS) result = SmbusReadByte(VR_SMBUS_ADDRESS, VR_PHASE_TH5, &held.threshold5);
  if (result == HW_SUCCESS) result = SmbusReadByte(VR_SMBUS_ADDRESS, VR_PHASE_GAIN_A, &held.gainA);
  if (result == HW_SUCCESS) result = SmbusReadByte(VR_SMBUS_ADDRESS, VR_PHASE_GAIN_B, &held.gainB);
  if (result != HW_SUCCESS) return result;
  held.allPhase = mode1 & VR_MODE1_ALL_PHASE;
  held.shedDis = mode2 & VR_MODE2_SHED_DIS;
  held.shedLevel = cfg & uint8_t(~PHASE_CFG_KEEP);
  for (uint32_t row = 0; row < POWER_PHASE_ROWS; ++row) {
    if (EqualBytes(&held, &PowerPhaseRows[row], sizeof held)) {
      *value = int32_t(row);
      break;
    }
  }
  return HW_SUCCESS;
}

}  // namespace

C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK(const ITEM_INFO* info, uint32_t size, uint32_t offset)
    : C_OCMR_ITEM(info, size, offset) {
  Trace("C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK");
}

void C_OCMR_ITEM_BCLK::GetItem(ITEM_STATUS* pStatus) { pStatus->status = ITEM_STATUS_DONE; }

void C_OCMR_ITEM_BCLK::SetItem(ITEM_STATUS* pStatus) { pStatus->status = ITEM_STATUS_UNSUPPORTED; }

C_CUSTOM_RATIO_ITEM::C_CUSTOM_RATIO_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset)
    : C_OCMR_ITEM(info, size, offset) {
  uint64_t platformInfo = 0;
  ReadMsr(cpu::MSR_PLATFORM_INFO, &platformInfo);
  if (!(platformInfo & cpu::PLATFORM_INFO_PRG_TURBO_RATIO_EN)) info_.flags |= ITEM_FLAG_INTERNAL;
}

// The cached read and write report a variable that failed them; only then is the answer not 2.
void C_CUSTOM_RATIO_ITEM::GetItem(ITEM_STATUS* pStatus) {
  C_OCMR_ITEM::GetItem(pStatus);
  if (!ItemDone(pStatus)) return;
  pStatus->value = CUSTOM_RATIO_REPORTED;
  pStatus->status = ITEM_STATUS_DONE;
}

void C_CUSTOM_RATIO_ITEM::SetItem(ITEM_STATUS* pStatus) {
  pStatus->status = ITEM_STATUS_DONE;
  if (pStatus->value != CUSTOM_RATIO_UNCHANGED) C_OCMR_ITEM::SetItem(pStatus);
}

// Neither byte may be guessed: a preset that reads "Auto" because its regulator byte could not be
// read would hide a manual setting.
void C_TUNING_PRESET_ITEM::GetItem(ITEM_STATUS* pStatus) {
  ITEM_STATUS regulator{};
  bool regulatorRead = CallGetItem(g_pOcmrRegulatorByte, &regulator);
  C_OCMR_ITEM::GetItem(pStatus);
  if (!ItemDone(pStatus) || !regulatorRead) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  if (regulator.value != 0) pStatus->value = PRESET_MANUAL;
  pStatus->status = ITEM_STATUS_DONE;
}

// The cached write, done or failed as the variable took it.
void C_TUNING_PRESET_ITEM::SetItem(ITEM_STATUS* pStatus) { C_OCMR_ITEM::SetItem(pStatus); }

C_LOAD_LINE_ITEM::C_LOAD_LINE_ITEM(const ITEM_INFO* info, const char16_t* name, const EFI_GUID* guid, uint32_t size,
                                   uint32_t offset, uint8_t storedPlusOne)
    : C_VARIABLE_ITEM(info, name, guid, size, offset), storedPlusOne_(storedPlusOne) {
  static_cast<void>(ReadStored());
  if (IGD_OR_OGD == 0) {
    Trace("IGD_OR_OGD = %d \n", IGD_OR_OGD);
    if (info_.id == GRAPHICS_LOAD_LINE_ID) info_.flags |= ITEM_FLAG_INTERNAL;
  }
}

C_LOAD_LINE_ITEM::C_LOAD_LINE_ITEM(const ITEM_INFO* info, uint32_t size, uint32_t offset)
    : C_LOAD_LINE_ITEM(info, OCMR_VARIABLE.name, &OCMR_VARIABLE.guid, size, offset, 1) {}

uint32_t C_LOAD_LINE_ITEM::Read(int32_t* value) {
  static constexpr uint8_t CORE_LLC[] = {VR_CORE_LLC_A, VR_CORE_LLC_B};
  static constexpr uint8_t GRAPHICS_LLC[] = {VR_GFX_LLC};
  if (info_.id == LOAD_LINE_ID) return LevelOf(LoadLineLevels, CORE_LLC, sizeof CORE_LLC, value);
  if (info_.id == GRAPHICS_LOAD_LINE_ID) return LevelOf(GraphicsLoadLineLevels, GRAPHICS_LLC, 1, value);
  return PowerPhaseOf(value);
}

bool C_LOAD_LINE_ITEM::ReadStored() {
  if (currentValue_ != VALUE_NOT_READ) return true;
  ITEM_STATUS stored{};
  C_VARIABLE_ITEM::GetItem(&stored);
  if (!ItemDone(&stored)) return false;
  currentValue_ = stored.value;
  if (storedPlusOne_ && currentValue_ != 0) --currentValue_;
  return true;
}

void C_LOAD_LINE_ITEM::GetItem(ITEM_STATUS* pStatus) {
  static_cast<void>(ReadStored());
  int32_t value = currentValue_;
  uint32_t result;
  {
    // Without the lock the status stays invalid and the dispatcher reports it.
    ScopedGlobalLock lock(GLOBAL_LOCK_TRIES);
    if (!lock.Held()) return;
    // A failed transfer is reported, not taken for level 8 (the 0x00 a failed read would give).
    result = Read(&value);
  }
  // Registers that name no level answer the stored value, which must have been read.
  if (result != HW_SUCCESS || value == VALUE_NOT_READ) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->value = value;
  pStatus->status = ITEM_STATUS_DONE;
}

uint32_t C_LOAD_LINE_ITEM::Write(int32_t value) {
  if (info_.id == LOAD_LINE_ID) {
    uint32_t result = SmbusWriteByte(VR_SMBUS_ADDRESS, VR_CORE_LLC_A, LoadLineLevels[value]);
    return result == HW_SUCCESS ? SmbusWriteByte(VR_SMBUS_ADDRESS, VR_CORE_LLC_B, LoadLineLevels[value]) : result;
  }
  if (info_.id == GRAPHICS_LOAD_LINE_ID)
    return SmbusWriteByte(VR_SMBUS_ADDRESS, VR_GFX_LLC, GraphicsLoadLineLevels[value]);
  return ApplyPowerPhaseRow(PowerPhaseRows[value]);
}

void C_LOAD_LINE_ITEM::SetItem(ITEM_STATUS* pStatus) {
  int32_t value = pStatus->value;
  if (info_.id == POWER_PHASE_ID && value == POWER_PHASE_KEEP) {
    currentValue_ = value;
    pStatus->status = ITEM_STATUS_DONE;
    return;
  }
  // Only the named settings: the power phases have rows for two (value 2 has none), the
  // load lines eight levels. A negative value is no index either.
  uint32_t limit = info_.id == POWER_PHASE_ID ? POWER_PHASE_ROWS : LEVELS;
  if (value < 0 || uint32_t(value) >= limit) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  uint32_t result;
  {
    ScopedGlobalLock lock(GLOBAL_LOCK_TRIES);
    if (!lock.Held()) return;
    result = Write(value);
  }
  if (result != HW_SUCCESS) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  currentValue_ = value;
  pStatus->status = ITEM_STATUS_DONE;
}

}  // namespace kestrel

#include "kestrel/cooling/fans.h"

#include "kestrel/firmware/global_lock.h"
#include "kestrel/hw/gpio.h"
#include "kestrel/hw/superio.h"
#include "kestrel/hw/trace.h"
#include "regs/superio_regs.h"

namespace kestrel {

C_ITEM* g_pCpuFanControl;
C_ITEM* g_pSysFanControl;
C_ITEM* g_pAux1FanControl;
C_ITEM* g_pCpuFanPwmDc;
C_ITEM* g_pSysFanPwmDc;
C_ITEM* g_pAux1FanPwmDc;
C_ITEM* g_pSysFanLowSpeedControlSwitch;
C_ITEM* g_pAux1FanLowSpeedControlSwitch;
C_ITEM* g_pGpuTemperature;

namespace {
constexpr GPIO_REF NO_LINE = {GPIO_KIND_PCH_PAD, 0, 0};
constexpr GPIO_REF SioPin(uint8_t pin) { return {GPIO_KIND_SIO_PIN, 0, pin}; }
constexpr GPIO_REF PchPad(uint32_t pad) { return {GPIO_KIND_PCH_PAD, pad, 0}; }

// The header's low-speed switch on (1) or off (0). Switched off, the header goes to the mode asked
// for: line A selects it, line C follows.
void SwitchLowSpeed(const FAN_RECORD& record, const FAN_LOW_SPEED_ROW& row, uint8_t enable, uint8_t mode) {
  if (enable == 1)
    SioSetBits(sio::LDN_ACPI, sio::CR_FAN_EQ_ENABLE, row.enableMask);
  else
    SioClearBits(sio::LDN_ACPI, sio::CR_FAN_EQ_ENABLE, row.enableMask);
  if (row.clearsAuxEq) SioClearBits(sio::LDN_ACPI, sio::CR_MULTI_FUNC_2C, sio::MULTI_FUNC_2C_AUX_EQ);
  if (enable == 0 && record.lineA.kind == GPIO_KIND_SIO_PIN) {
    constexpr uint8_t OUTPUT = 0, INPUT = 1;
    if (mode == FAN_LOW_SPEED_MODE_DC) {
      Trace("DC Mode\n");
      OemLib::ConfigSioGpio(record.lineA.pin, OUTPUT, 0);
      OemLib::ConfigSioGpio(record.lineC.pin, OUTPUT, 0);
    } else if (mode == FAN_LOW_SPEED_MODE_PWM) {
      Trace("PWM MODE\n");
      OemLib::ConfigSioGpio(record.lineA.pin, OUTPUT, 1);
      OemLib::ConfigSioGpio(record.lineC.pin, INPUT, 0);
    }
  }
}
}  // namespace

// clang-format off
const FAN_RECORD FAN_TABLE[FAN_TABLE_SIZE] = {
    // name            bank                  fan number       line A      line B                line C
    {"CPU Fan",       sio::HWM_BANK_CPUFAN, FAN_NUMBER_CPU,  NO_LINE,    NO_LINE,              0, NO_LINE},
    {"Chassis Fan 1", sio::HWM_BANK_SYSFAN, FAN_NUMBER_SYS,  SioPin(50), PchPad(0x080B000D),   2, SioPin(52)},
    {"Chassis Fan 2", sio::HWM_BANK_AUXFAN, FAN_NUMBER_AUX1, SioPin(26), PchPad(0x08070011),   2, SioPin(27)},
};

const FAN_DRIVE_ROW FAN_DRIVE_TABLE[3] = {
    // ItemId    fan number       control offset    bias
    {0x04060018, FAN_NUMBER_CPU,  FAN_CONTROL_CPU,  -1},
    {0x04070078, FAN_NUMBER_SYS,  FAN_CONTROL_SYS,  0},
    {0x04070068, FAN_NUMBER_AUX1, FAN_CONTROL_AUX1, 0},
};

const FAN_LOW_SPEED_ROW FAN_LOW_SPEED_TABLE[2] = {
    // ItemId    fan number       enable mask         clears CR2C bit 3
    {0x040D007D, FAN_NUMBER_SYS,  sio::FAN_EQ_SYSFAN, false},
    {0x040D006D, FAN_NUMBER_AUX1, sio::FAN_EQ_AUXFAN, true},
};
// clang-format on

uint8_t FanBank(uint32_t fanIndex) { return fanIndex < FAN_TABLE_SIZE ? FAN_TABLE[fanIndex].bank : FAN_BANK_NONE; }

bool GetFanModeFromNVRAM(uint32_t featureOffset, uint32_t featureSize, uint32_t controlOffset, uint32_t controlSize,
                         uint32_t* mode) {
  uint32_t detect = 0, control = 0;
  // A byte that could not be read is no mode, not the 0 that would mean automatic.
  if (featureSize &&
      GetUefiVariable(FAN_FEATURES_VARIABLE.name, FAN_FEATURES_VARIABLE.guid, featureOffset, 1, &detect) != HW_SUCCESS)
    return false;
  if (controlSize &&
      GetUefiVariable(TORVA_SETUP_VARIABLE.name, TORVA_SETUP_VARIABLE.guid, controlOffset, 1, &control) != HW_SUCCESS)
    return false;
  detect &= 0xFF;
  control &= 0xFF;
  Trace("Group04 GetFanModeFromNVRAM DetectMode = %x, Control = %x\n", detect, control);
  switch (control) {
    case FAN_CONTROL_AUTO: *mode = detect == FAN_DETECTED_MODE_1 ? FAN_DRIVE_MODE_1 : FAN_DRIVE_MODE_2; return true;
    case FAN_CONTROL_MODE_1: *mode = FAN_DRIVE_MODE_1; return true;
    case FAN_CONTROL_MODE_2: *mode = FAN_DRIVE_MODE_2; return true;
    default: return false;
  }
}

C_FAN_DRIVE_MODE_ITEM::C_FAN_DRIVE_MODE_ITEM(const ITEM_INFO* info) : C_ITEM(info), row_(nullptr) {
  for (const FAN_DRIVE_ROW& row : FAN_DRIVE_TABLE)
    if (row.id == info->id) row_ = &row;
}

void C_FAN_DRIVE_MODE_ITEM::GetItem(ITEM_STATUS* pStatus) {
  Trace("Group04 Auto detect - GetItem 0x%x.\n", info_.id);
  if (!row_) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  // The firmware rewrites the fan setup while it runs its own fan control.
  ScopedGlobalLock lock(GLOBAL_LOCK_TRIES);
  if (!lock.Held()) {
    pStatus->status = ITEM_STATUS_INVALID;
    return;
  }
  uint32_t mode = 0;
  bool known = GetFanModeFromNVRAM(row_->fanNumber, 1, row_->controlOffset, 1, &mode);
  // A control byte the firmware does not define, or one that could not be read, gives no mode
  // rather than a guessed one.
  if (!known) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->value = static_cast<int32_t>(mode) + row_->bias;
  pStatus->status = ITEM_STATUS_DONE;
}

C_FAN_LOW_SPEED_ITEM::C_FAN_LOW_SPEED_ITEM(const ITEM_INFO* info) : C_ITEM(info), row_(nullptr) {
  for (const FAN_LOW_SPEED_ROW& row : FAN_LOW_SPEED_TABLE)
    if (row.id == info->id) row_ = &row;
}

const FAN_RECORD* C_FAN_LOW_SPEED_ITEM::Record() const {
  if (!row_) return nullptr;
  for (const FAN_RECORD& record : FAN_TABLE) {
    if (record.bank == 0 || record.fanNumber != row_->fanNumber) continue;
    return record.lowSpeedCapable ? &record : nullptr;
  }
  return nullptr;
}

// No lock: the sense line is only read.
void C_FAN_LOW_SPEED_ITEM::GetItem(ITEM_STATUS* pStatus) {
  Trace("Group04 EQ mode - GetItem 0x%x, ", info_.id);
  const FAN_RECORD* record = Record();
  if (!record) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  const GPIO_REF& sense = record->lineB;
  bool high = sense.kind == GPIO_KIND_SIO_PIN ? OemLib::ReadSioGpioLevel(sense.pin) : PchGpioGetInput(sense.pad) != 0;
  pStatus->value = high ? 1 : 0;
  Trace("Mode %d (PWM=1, DC=0).\n", pStatus->value);
  pStatus->status = ITEM_STATUS_DONE;
}

void C_FAN_LOW_SPEED_ITEM::SetItem(ITEM_STATUS* pStatus) {
  // {enable, mode} come from the caller's buffer: without both bytes nothing is read or changed.
  if (!pStatus->buffer || pStatus->bufferSize < FAN_LOW_SPEED_INPUT_SIZE) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->bufferSize = FAN_LOW_SPEED_BUFFER_SIZE;
  Trace("Group04 EQ mode - SetItem 0x%x.\n", info_.id);
  const FAN_RECORD* record = Record();
  if (!record) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  const uint8_t* input = static_cast<const uint8_t*>(pStatus->buffer);
  enable_ = input[0];
  mode_ = input[1];
  ScopedGlobalLock lock(GLOBAL_LOCK_TRIES);
  if (!lock.Held()) {
    pStatus->status = ITEM_STATUS_INVALID;
    return;
  }
  if (record->lineC.kind == GPIO_KIND_SIO_PIN && (enable_ == 0 || enable_ == 1))
    SwitchLowSpeed(*record, *row_, enable_, mode_);
  pStatus->status = ITEM_STATUS_DONE;
}

void C_GPU_TEMPERATURE_ITEM::GetItem(ITEM_STATUS* pStatus) {
  if (value_ == GPU_TEMPERATURE_NONE) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  pStatus->value = static_cast<int32_t>(value_);
  pStatus->status = ITEM_STATUS_DONE;
}

// The value is kept even when the lock is not had; only the status tells the host.
void C_GPU_TEMPERATURE_ITEM::SetItem(ITEM_STATUS* pStatus) {
  value_ = static_cast<uint32_t>(pStatus->value);
  ScopedGlobalLock lock(GLOBAL_LOCK_TRIES);
  if (!lock.Held()) {
    pStatus->status = ITEM_STATUS_INVALID;
    return;
  }
  pStatus->status = ITEM_STATUS_DONE;
}

}  // namespace kestrel

#include "kestrel/cooling/sensors.h"

#include "kestrel/firmware/global_lock.h"
#include "kestrel/firmware/uefi_variable.h"
#include "kestrel/hw/io.h"
#include "kestrel/items/stored_items.h"

namespace kestrel {

constexpr ItemId CPU_CORE_VOLTAGE = 0x06020011;

// clang-format off
const SENSOR_ROW SENSOR_TABLE[12] = {
    // ItemId          register  R1     R2    offset
    {0x06030012,       0x71,     0,     0,    0},  // CPU temperature
    {0x06030015,       0x52,     0,     0,    0},  // CPU Package temperature
    {0x06030014,       0x10,     0,     0,    0},  // MotherBoard temperature
    {0x06040013,       0x3C,     0,     0,    0},  // CPU Fan speed (high byte; low byte next)
    {0x06040023,       0x3E,     0,     0,    0},  // CPU OPT Fan speed
    {0x06040073,       0x3A,     0,     0,    0},  // Chassis Fan 1 speed
    {0x06040083,       0x40,     0,     0,    0},  // Chassis Fan 2 speed
    {CPU_CORE_VOLTAGE, 0x00,     100,   909,  0},  // CPU Core Voltage
    {0x06020061,       0x04,     11000, 1000, 0},  // +12V
    {0x06020062,       0x01,     12000, 3000, 0},  // +5V
    {0x06020063,       0x03,     0,     0,    0},  // +3.3V
    {0x06020064,       0x0A,     0,     0,    0},  // DRAM Voltage
};
// clang-format on

const SENSOR_ROW* FindSensorRow(ItemId id) {
  for (const SENSOR_ROW& row : SENSOR_TABLE)
    if (row.id == id) return &row;
  return nullptr;
}

int32_t SensorTemperature(uint8_t raw) { return static_cast<int8_t>(raw) * 10; }

int32_t SensorFanSpeed(uint8_t high, uint8_t low) {
  uint32_t value = static_cast<uint32_t>(high) << 8 | low;
  return value < FAN_SPEED_FLOOR ? 0 : static_cast<int32_t>(value);
}

namespace {

// The monitor's inputs with a 16 mV step; every other input counts 8 mV.
uint32_t VoltageStepMv(uint8_t reg) {
  switch (reg) {
    case 0x02:
    case 0x03:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x10: return 16;
    default: return 8;
  }
}

}  // namespace

int32_t SensorVoltage(const SENSOR_ROW& row, uint8_t raw) {
  // A Vcore input reading 0 is the regulator idling below one step, not a dead rail.
  if (row.id == CPU_CORE_VOLTAGE && raw == 0) raw = 1;
  uint32_t mv = raw * VoltageStepMv(row.reg);
  if (row.r1 == 0 && row.r2 == 0) return static_cast<int32_t>(mv);
  // Back up through the divider, rounding the last step to nearest.
  uint32_t scaled = (row.r1 + row.r2) * mv - row.offset * row.r1;
  uint32_t value = (row.r1 + row.r2) * mv / row.r2 - row.offset * row.r1 / row.r2;
  if (scaled % row.r2 >= row.r2 / 2) ++value;
  return static_cast<int32_t>(value);
}

uint32_t FanLimitFromCode(uint8_t code) { return code ? (code + 1u) * 100 : 0; }

C_SENSOR_ITEM::C_SENSOR_ITEM(const ITEM_INFO* info) : C_ITEM(info), row_(FindSensorRow(info->id)) {}

void C_SENSOR_ITEM::GetItem(ITEM_STATUS* pStatus) {
  if (!row_) {
    pStatus->status = ITEM_STATUS_FAILED;
    return;
  }
  // Lock not had: the status stays as the dispatcher preset it, which it reports as invalid.
  if (!AcquireGlobalLock(GLOBAL_LOCK_TRIES)) return;
  pStatus->value = Read();
  pStatus->status = ITEM_STATUS_DONE;
  ReleaseGlobalLock();
}

void C_SENSOR_ITEM::SetItem(ITEM_STATUS* pStatus) { pStatus->status = ITEM_STATUS_UNSUPPORTED; }

int32_t C_TEMPERATURE_ITEM::Read() { return SensorTemperature(ReadPortByte(HWM_READOUT_WINDOW + row_->reg)); }

C_FAN_SPEED_ITEM::C_FAN_SPEED_ITEM(const ITEM_INFO* info, int32_t limitOffset) : C_SENSOR_ITEM(info) {
  // Read at load, before the host can call any item: no lock, and a later change of the
  // setting shows only after the next load. A code that could not be read is no limit of 0: the
  // descriptor's own minimum stays.
  uint32_t code = 0;
  if (GetUefiVariable(TORVA_SETUP_VARIABLE.name, TORVA_SETUP_VARIABLE.guid, static_cast<uint32_t>(limitOffset), 1,
                      &code) == HW_SUCCESS)
    info_.minimum = FanLimitFromCode(static_cast<uint8_t>(code));
}

int32_t C_FAN_SPEED_ITEM::Read() {
  uint8_t high = ReadPortByte(HWM_READOUT_WINDOW + row_->reg);
  uint8_t low = ReadPortByte(HWM_READOUT_WINDOW + row_->reg + 1);
  return SensorFanSpeed(high, low);
}

int32_t C_VOLTAGE_ITEM::Read() { return SensorVoltage(*row_, ReadPortByte(HWM_READOUT_WINDOW + row_->reg)); }

}  // namespace kestrel

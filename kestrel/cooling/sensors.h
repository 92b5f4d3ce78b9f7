#pragma once
// The monitor's readings as read-only items: temperatures in tenths of a degree C (signed), fan
// speeds in RPM, voltages in mV. Each read takes the ACPI global lock around its one or two
// port reads of the monitor's readout window, since the firmware drives the same monitor.
#include <stdint.h>

#include "kestrel/items/item.h"
#include "regs/superio_regs.h"

namespace kestrel {

// Below this many counts the tachometer is reading noise of a stopped fan.
constexpr uint32_t FAN_SPEED_FLOOR = 0xA5;
// Byte of a fan record of the setup variable holding the low-speed limit code.
constexpr uint32_t FAN_LIMIT_CODE_CPU = 7, FAN_LIMIT_CODE_CHASSIS1 = 31, FAN_LIMIT_CODE_CHASSIS2 = 55;

struct SENSOR_ROW {
  ItemId id;
  uint8_t reg;              // sio::RD_*, offset into the readout window; a fan's high byte, its low byte follows
  uint32_t r1, r2, offset;  // divider; all 0 when the input is wired straight in
};

extern const SENSOR_ROW SENSOR_TABLE[12];

// The row of `id`, or null.
const SENSOR_ROW* FindSensorRow(ItemId id);

// Conversions from the raw readout.
int32_t SensorTemperature(uint8_t raw);
int32_t SensorFanSpeed(uint8_t high, uint8_t low);
int32_t SensorVoltage(const SENSOR_ROW& row, uint8_t raw);
// The low-speed limit in RPM for a code of the fan setup: 0 means none.
uint32_t FanLimitFromCode(uint8_t code);

class C_SENSOR_ITEM : public C_ITEM {
 public:
  explicit C_SENSOR_ITEM(const ITEM_INFO* info);
  void GetItem(ITEM_STATUS* pStatus) override;
  void SetItem(ITEM_STATUS* pStatus) override;

 protected:
  // Under the lock: the port reads and the conversion.
  virtual int32_t Read() = 0;

  const SENSOR_ROW* row_;  // null for an id the table lacks
};

class C_TEMPERATURE_ITEM : public C_SENSOR_ITEM {
 public:
  explicit C_TEMPERATURE_ITEM(const ITEM_INFO* info) : C_SENSOR_ITEM(info) {}

 protected:
  int32_t Read() override;
};

class C_FAN_SPEED_ITEM : public C_SENSOR_ITEM {
 public:
  // `limitOffset`: the byte of the setup variable with this fan's low-speed code.
  C_FAN_SPEED_ITEM(const ITEM_INFO* info, int32_t limitOffset);

 protected:
  int32_t Read() override;
};

class C_VOLTAGE_ITEM : public C_SENSOR_ITEM {
 public:
  explicit C_VOLTAGE_ITEM(const ITEM_INFO* info) : C_SENSOR_ITEM(info) {}

 protected:
  int32_t Read() override;
};

}  // namespace kestrel

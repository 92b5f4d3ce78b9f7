#include "tools/kestrel/alarm.h"

#include "tools/kestrel/items_view.h"
#include "tools/kestrel/units.h"

namespace kestrel_tool {
namespace {

// Fans the board cannot run without: their header must turn whether or not it ever did.
constexpr uint32_t REQUIRED_FANS[] = {
    0x06040013,  // "CPU Fan"
};

bool Required(uint32_t id) {
  for (uint32_t required : REQUIRED_FANS)
    if (required == id) return true;
  return false;
}

}  // namespace

SensorKind KindOf(const ITEM_INFO& info) {
  if (!(info.flags & ITEM_FLAG_READOUT) || ITEM_ID_GROUP(info.id) != 0x06) return SensorKind::OTHER;
  switch (ITEM_ID_TYPE(info.id)) {
    case 0x03: return SensorKind::TEMPERATURE;
    case 0x04: return SensorKind::FAN;
    case 0x02: return SensorKind::VOLTAGE;
    default: return SensorKind::OTHER;
  }
}

bool SensorAlarm(const ITEM_INFO& info, int32_t value, AlarmMemory& memory) {
  Limits limits = LimitsOf(info);
  if (!limits.known) return false;
  switch (KindOf(info)) {
    case SensorKind::TEMPERATURE: return value > limits.high;
    case SensorKind::VOLTAGE: return value < limits.low || value > limits.high;
    case SensorKind::FAN: {
      bool turning = value >= limits.low;
      bool stalled = !turning && (Required(info.id) || memory.turned);
      memory.turned = memory.turned || turning;
      return stalled;
    }
    case SensorKind::OTHER: return false;
  }
  return false;
}

bool EmptyFanHeader(const ITEM_INFO& info, int32_t value, const AlarmMemory& memory) {
  Limits limits = LimitsOf(info);
  return KindOf(info) == SensorKind::FAN && limits.known && value < limits.low && !Required(info.id) && !memory.turned;
}

std::string AlarmLimitsText(const ITEM_INFO& info) {
  Limits limits = LimitsOf(info);
  const ItemUnit* unit = UnitOf(info);
  if (!limits.known || !unit) return "-";
  switch (KindOf(info)) {
    case SensorKind::TEMPERATURE: return "high " + FormatReading(*unit, info, int32_t(limits.high));
    case SensorKind::FAN: return "min " + FormatReading(*unit, info, int32_t(limits.low));
    case SensorKind::VOLTAGE: return LimitsText(info, limits);
    case SensorKind::OTHER: return "-";
  }
  return "-";
}

}  // namespace kestrel_tool

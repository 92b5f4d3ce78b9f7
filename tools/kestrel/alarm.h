#pragma once
// When a sensor's reading calls for an alarm, as owners of sensor tools know it: a temperature
// above its high limit, a voltage outside its limits, a fan below its minimum only where the
// board needs that fan or it was seen turning and stopped. A factory board at rest raises none.
// watch, the dashboard and the metrics all ask here, so that they agree.
#include <cstdint>
#include <string>

#include "kestrel/items/item_records.h"

namespace kestrel_tool {

// What the rule remembers of one sensor between samples.
struct AlarmMemory {
  bool turned = false;  // a fan read at or above its minimum once
};

enum class SensorKind { TEMPERATURE, FAN, VOLTAGE, OTHER };
SensorKind KindOf(const ITEM_INFO& info);

// Whether the reading is an alarm; updates `memory` with it.
bool SensorAlarm(const ITEM_INFO& info, int32_t value, AlarmMemory& memory);
// An optional fan header below its minimum that was never seen turning: nothing is on it.
bool EmptyFanHeader(const ITEM_INFO& info, int32_t value, const AlarmMemory& memory);
// The limits the rule uses, as a person reads them: "high 105.0 °C", "min 200 RPM",
// "10.800 to 13.200 V"; "-" for a readout that never alarms.
std::string AlarmLimitsText(const ITEM_INFO& info);

}  // namespace kestrel_tool

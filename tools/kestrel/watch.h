#pragma once
// The sensors over time: every readout item sampled with its limits, whether the reading calls
// for an alarm, its minimum and maximum since the first sample, and each fan speed's fan mode.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/kestrel/alarm.h"
#include "tools/kestrel/items_view.h"
#include "tools/kestrel/registrar.h"

namespace kestrel_tool {

struct SensorRow {
  const Item* item;
  Limits limits;
  Reading reading;     // the last sample
  bool alarm = false;  // the last reading calls for an alarm (SensorAlarm)
  bool empty = false;  // an optional fan header with nothing turning on it
  AlarmMemory memory;
  bool seen = false;  // a reading succeeded at least once: min and max hold
  int32_t min = 0, max = 0;
  std::string mode;    // a fan speed's fan mode ("auto, PWM"); empty for others
  std::string reason;  // why the last reading failed; empty when it succeeded
};

class SensorWatch {
 public:
  SensorWatch(const Registrar& r, const std::vector<Item>& items);
  bool Empty() const { return rows_.empty(); }
  // Reads every sensor once; false when a reading failed.
  bool Sample();
  const std::vector<SensorRow>& Rows() const { return rows_; }

 private:
  std::string FanMode(uint32_t speed, std::vector<std::pair<uint32_t, std::string>>& read);

  const Registrar& r_;
  const std::vector<Item>& items_;
  std::vector<SensorRow> rows_;
};

// The rows as a table under a header line, as watch prints each sample.
std::string SampleText(const std::vector<SensorRow>& rows, uint64_t number, double interval);
// The samples as a spreadsheet reads them: a header row "time,CPU (°C),...", then one row per
// sample with its time in ISO 8601 (UTC, to the millisecond) and each reading in its unit; a failed reading is an
// empty field. Fields are quoted where they hold a comma or a quote.
std::string CsvHeader(const std::vector<SensorRow>& rows);
std::string CsvRow(const std::vector<SensorRow>& rows, int64_t unixMilliseconds);
// {"sample": N, "sensors": [...]}: each item's JSON with its limits, alarm, min and max.
nlohmann::ordered_json SampleJson(const std::vector<SensorRow>& rows, uint64_t number);

}  // namespace kestrel_tool

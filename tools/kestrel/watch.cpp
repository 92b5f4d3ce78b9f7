#include "tools/kestrel/watch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "hostfs/utc_time.h"
#include "tools/kestrel/units.h"

namespace kestrel_tool {
namespace {

// How each fan-speed sensor's fan is driven, from the fan items: the control mode in the
// firmware's fan setup (0: automatic) and the drive mode in force (1 PWM, 2 DC; the CPU fan's
// item reports one less).
struct FanModeItems {
  // The first three are item ids; driveBias is added to the value read from the drive item, so
  // that 1 and 2 mean the same in every row.
  uint32_t speed, control, drive;
  int32_t driveBias;
};
constexpr FanModeItems FAN_MODES[] = {
    {0x06040013, 0x04070010, 0x04060018, 1},
    {0x06040023, 0x04070010, 0x04060018, 1},  // on the CPU fan's controller
    {0x06040073, 0x04070070, 0x04070078, 0},
    {0x06040083, 0x04070060, 0x04070068, 0},
};

// A reading as the table shows it: "43.0 °C", "957 RPM", or the plain number.
std::string Shown(const ITEM_INFO& info, int32_t value) {
  std::string meaning = Meaning(info, value);
  return meaning.empty() ? std::to_string(value) : meaning;
}

// Parses the formatted text back into a number, so JSON carries the same scaling and rounding as
// the table: "957" becomes an integer, "43.0" a floating-point value. An item without a unit keeps
// its raw value.
nlohmann::ordered_json NumberOf(const ITEM_INFO& info, int64_t value) {
  const ItemUnit* unit = UnitOf(info);
  if (!unit) return value;
  std::string text = FormatNumber(*unit, info, int32_t(value));
  if (text.find('.') == std::string::npos) return std::strtoll(text.c_str(), nullptr, 10);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

SensorWatch::SensorWatch(const Registrar& r, const std::vector<Item>& items) : r_(r), items_(items) {
  // The monitor's readings; the default core ratio is a readout of the processor, not a sensor.
  for (const Item& item : items)
    if (KindOf(item.info) != SensorKind::OTHER) rows_.push_back({&item, LimitsOf(item.info), {}});
}

std::string SensorWatch::FanMode(uint32_t speed, std::vector<std::pair<uint32_t, std::string>>& read) {
  const FanModeItems* row = nullptr;
  // A row counts only when both its control and drive items exist on this board; otherwise the fan
  // gets no mode text.
  for (const FanModeItems& candidate : FAN_MODES)
    if (candidate.speed == speed && FindById(items_, candidate.control) && FindById(items_, candidate.drive))
      row = &candidate;
  if (!row) return "";
  // Each drive mode is read once per sample.
  for (const auto& [drive, text] : read)
    if (drive == row->drive) return text;
  // A failed drive read is cached as text too, so a second fan on the same drive item does not
  // repeat it.
  std::string text;
  ITEM_STATUS drive = Read(r_, *FindById(items_, row->drive)).status;
  if (!Succeeded(drive)) {
    text = std::string("-- (") + StatusName(drive.status) + ")";
  } else {
    // With a bias of 1 a raw 0 becomes 1, "PWM"; with a bias of 0 a raw 2 stays 2, "DC". If the
    // control item cannot be read, the drive kind is shown without "auto".
    int32_t mode = drive.value + row->driveBias;
    std::string kind = mode == 1 ? "PWM" : mode == 2 ? "DC" : "mode " + std::to_string(mode);
    ITEM_STATUS control = Read(r_, *FindById(items_, row->control)).status;
    text = Succeeded(control) && control.value == 0 ? "auto, " + kind : kind;
  }
  read.emplace_back(row->drive, text);
  return text;
}

bool SensorWatch::Sample() {
  bool ok = true;
  std::vector<std::pair<uint32_t, std::string>> modes;
  for (SensorRow& row : rows_) {
    row.reading = Read(r_, *row.item);
    row.mode = FanMode(row.item->info.id, modes);
    if (!HasValue(row.reading)) {
      ok = false;
      row.alarm = false;
      row.reason =
          Succeeded(row.reading.status) ? NO_READING : FailureReason(row.item->info, row.reading.status.status);
      continue;
    }
    int32_t v = row.reading.status.value;
    row.reason.clear();
    row.alarm = SensorAlarm(row.item->info, v, row.memory);
    row.empty = EmptyFanHeader(row.item->info, v, row.memory);
    row.min = row.seen ? std::min(row.min, v) : v;
    row.max = row.seen ? std::max(row.max, v) : v;
    row.seen = true;
  }
  return ok;
}

std::string SampleText(const std::vector<SensorRow>& rows, uint64_t number, double interval) {
  // The names' column is as wide as the longest name, from 18.
  size_t nameWidth = 18;
  for (const SensorRow& row : rows)
    nameWidth = std::max(nameWidth, std::min<size_t>(64, NameOf(row.item->info).size()));
  char head[96];
  // The interval as given, with one decimal at least, as watch(1) shows it: 2.0s, 0.25s.
  bool tenths = interval * 10 == double(int64_t(interval * 10));
  std::snprintf(head, sizeof head,
                tenths ? "Every %.1fs: kestrel sensors%*s sample %" PRIu64 "\n\n"
                       : "Every %gs: kestrel sensors%*s sample %" PRIu64 "\n\n",
                interval, 10, "", number);
  std::string out = head;
  out += PadRight("SENSOR", nameWidth) + " " + PadLeft("READING", 10) + "       " + PadLeft("MIN", 10) + " " +
         PadLeft("MAX", 10) + "  LIMITS\n";
  for (const SensorRow& row : rows) {
    const ITEM_INFO& info = row.item->info;
    std::string line = PadRight(NameOf(info), nameWidth) + " ";
    bool read = HasValue(row.reading);
    line += PadLeft(read ? Shown(info, row.reading.status.value) : "--", 10);
    line += row.alarm ? "  ALARM" : "       ";
    line +=
        PadLeft(row.seen ? Shown(info, row.min) : "--", 10) + " " + PadLeft(row.seen ? Shown(info, row.max) : "--", 10);
    line += "  " + AlarmLimitsText(info);
    if (!row.mode.empty()) line += "  " + row.mode;
    if (row.empty) line += "  (no fan)";
    if (!read) line += "  (" + row.reason + ")";
    out += line + "\n";
  }
  return out;
}

namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string CsvHeader(const std::vector<SensorRow>& rows) {
  std::string out = "time";
  for (const SensorRow& row : rows) {
    const ItemUnit* unit = UnitOf(row.item->info);
    out += "," + CsvField(NameOf(row.item->info) + (unit ? std::string(" (") + unit->symbol + ")" : ""));
  }
  return out + "\n";
}

std::string CsvRow(const std::vector<SensorRow>& rows, int64_t unixMilliseconds) {
  std::string out = hostfs::utcTextMilliseconds(unixMilliseconds);
  for (const SensorRow& row : rows) {
    out += ",";
    if (!HasValue(row.reading)) continue;
    const ITEM_INFO& info = row.item->info;
    const ItemUnit* unit = UnitOf(info);
    out += unit ? FormatNumber(*unit, info, row.reading.status.value) : std::to_string(row.reading.status.value);
  }
  return out + "\n";
}

nlohmann::ordered_json SampleJson(const std::vector<SensorRow>& rows, uint64_t number) {
  nlohmann::ordered_json sensors = nlohmann::ordered_json::array();
  for (const SensorRow& row : rows) {
    const ITEM_INFO& info = row.item->info;
    nlohmann::ordered_json j = ItemJson(info, row.reading, false);
    if (!row.mode.empty()) j["mode"] = row.mode;
    j["low"] = row.limits.known ? NumberOf(info, row.limits.low) : nlohmann::ordered_json(nullptr);
    j["high"] = row.limits.known ? NumberOf(info, row.limits.high) : nlohmann::ordered_json(nullptr);
    j["alarm"] = row.alarm;
    if (row.empty) j["fan"] = "none";
    j["min"] = row.seen ? NumberOf(info, row.min) : nlohmann::ordered_json(nullptr);
    j["max"] = row.seen ? NumberOf(info, row.max) : nlohmann::ordered_json(nullptr);
    if (!row.reason.empty()) j["reason"] = row.reason;
    sensors.push_back(j);
  }
  return {{"sample", number}, {"sensors", sensors}};
}

}  // namespace kestrel_tool

#include "tools/kestrel/units.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace kestrel_tool {
namespace {

// Items whose values have a unit, by id. Readouts of group 0x06 follow their kind below.
struct UnitRow {
  uint32_t id;
  ItemUnit unit;
};
// A ratio item's value counts up from its range's minimum.
constexpr ItemUnit RATIO_ABOVE_MINIMUM = {"x", 1, 0, 0, false, true};

constexpr ItemUnit VOLTS_INDEXED = {"V", 1000, 0, 3, false, true};
constexpr ItemUnit MILLIVOLTS_INDEXED = {"mV", 1, 0, 0, false, true};
constexpr ItemUnit MEGAHERTZ_INDEXED = {"MHz", 100, 0, 2, false, true};

// A ratio item whose value counts from its range's minimum; the graphics ratio counts in 50 MHz
// steps from ratio 1.
constexpr ItemUnit RATIO_INDEXED = {"x", 1, 0, 0, false, true};
constexpr ItemUnit GRAPHICS_FREQUENCY = {"MHz", 1.0 / 50, 1, 0, false};

const UnitRow UNIT_TABLE[] = {
    // Rows are added with the items they describe.
    // Group 0x03, turbo ratios of the selected core group (C_TURBO_RATIO_ITEM).
    {0x030600F9, RATIO_ABOVE_MINIMUM},  // "Default Performance Core Ratio"
    {0x03060013, RATIO_ABOVE_MINIMUM},  // "Performance Core Ratio"
    {0x03060015, RATIO_ABOVE_MINIMUM},  // "Efficient Core Ratio"
    // Group 0x03: BCLK (10 kHz steps) and the external regulator voltages.
    {0x03010011, MEGAHERTZ_INDEXED},
    {0x03020027, MILLIVOLTS_INDEXED},
    {0x0302001B, VOLTS_INDEXED},
    {0x03020034, VOLTS_INDEXED},
    {0x03020035, VOLTS_INDEXED},
    {0x03020036, VOLTS_INDEXED},
    {0x03020037, VOLTS_INDEXED},
    {0x03020038, VOLTS_INDEXED},
    {0x03020039, VOLTS_INDEXED},
    {0x03020061, MILLIVOLTS_INDEXED},
    // Group 0x03: ring and graphics ratios (the AVX offset is a plain number of bins).
    {0x030600FD, RATIO_INDEXED},       // "CPU Cache Ratio"
    {0x03010060, GRAPHICS_FREQUENCY},  // "CPU Graphics Frequency"
    {0, {}},                           // ends the table
};

// Group 0x03, the internal voltages: each value is a list of an offset, a target and a mode.
constexpr ItemUnit OFFSET_IN_RANGE = {"mV", 1, 0, 0, true, true};
constexpr ItemUnit TARGET_IN_RANGE = {"mV", 1, 0, 0, false, true};
const char* const VOLTAGE_MODES[] = {"adaptive", "override"};
constexpr SubSettingUnit VOLTAGE_SETTINGS[] = {
    {0, "offset", &OFFSET_IN_RANGE, nullptr, 0, false},
    {1, "target", &TARGET_IN_RANGE, nullptr, 0, true},
    {2, "mode", nullptr, VOLTAGE_MODES, 2, false},
};
constexpr uint32_t LIST_ITEMS[] = {
    0x030D0012,  // "Global Core SVID Voltage"
    0x030D0022,  // "CPU System Agent Voltage"
    0x030D0026,  // "CPU L2 Voltage"
    0x030D0028,  // "Cache SVID Voltage"
};

// Sensors report tenths of a degree, RPM and millivolts by the kind in their identifier.
constexpr ItemUnit TEMPERATURE = {"\u00B0C", 10, 0, 1, false};
constexpr ItemUnit FAN_SPEED = {"RPM", 1, 0, 0, false};
constexpr ItemUnit SENSOR_VOLTS = {"V", 1000, 0, 3, false};

// Units a reading may be written in, with their size in the family's base unit.
struct UnitSpelling {
  const char* text;
  const char* family;
  double size;
};
const UnitSpelling SPELLINGS[] = {
    {"x", "ratio", 1},   {"mV", "volt", 1},      {"V", "volt", 1000}, {"kHz", "hertz", 0.001},
    {"MHz", "hertz", 1}, {"GHz", "hertz", 1000}, {"RPM", "rpm", 1},   {"\u00B0C", "celsius", 1},
    {"C", "celsius", 1}, {"%", "percent", 1},    {"W", "watt", 1},    {"mOhm", "ohm", 1},
};

const UnitSpelling* Spelling(const char* text) {
  for (const UnitSpelling& s : SPELLINGS)
    if (SameText(s.text, text)) return &s;
  return nullptr;
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

const ItemUnit* UnitOf(const ITEM_INFO& info) {
  for (const UnitRow& row : UNIT_TABLE)
    if (row.id && row.id == info.id) return &row.unit;
  if (!(info.flags & ITEM_FLAG_READOUT)) return nullptr;
  switch (ITEM_ID_TYPE(info.id)) {
    case 0x03: return &TEMPERATURE;
    case 0x04: return &FAN_SPEED;
    case 0x02: return &SENSOR_VOLTS;
    default: return nullptr;
  }
}

// 10^scale of the descriptor's scale code.
double ScaleOf(const ITEM_INFO& info) { return std::pow(10.0, ITEM_MINIMUM_SCALE(info.minimum)); }

// The smallest value is a signed 24-bit field: an offset range starts below zero.
double MinimumOf(const ITEM_INFO& info) { return SUB_ITEM_MINIMUM_VALUE(info.minimum); }

// A sub-setting's range as a descriptor, for the item conversions (scale code 0).
ITEM_INFO RangeOf(const SUB_ITEM_INFO& sub) {
  ITEM_INFO info{};
  info.minimum = sub.minimum & 0x00FFFFFF;
  info.step = sub.step;
  info.count = sub.count;
  return info;
}

std::string FormatNumber(const ItemUnit& unit, const ITEM_INFO& info, int32_t value) {
  char text[48];
  double number = value;
  if (unit.indexed) number = (MinimumOf(info) + double(value) * info.step) * ScaleOf(info);
  double reading = (number + unit.offset) / unit.divisor;
  std::snprintf(text, sizeof text, unit.signedReading ? "%+.*f" : "%.*f", unit.decimals, reading);
  return text;
}

std::string FormatReading(const ItemUnit& unit, const ITEM_INFO& info, int32_t value) {
  std::string number = FormatNumber(unit, info, value);
  // A multiplier sits on its number; other units are set off by a space.
  return number + (std::strcmp(unit.symbol, "x") ? " " : "") + unit.symbol;
}

ReadingParse ParseReading(const ItemUnit& unit, const ITEM_INFO& info, const char* text, int32_t& value) {
  errno = 0;
  char* end = nullptr;
  double number = std::strtod(text, &end);
  if (end == text || errno) return ReadingParse::NOT_A_READING;
  while (*end == ' ') ++end;
  if (!*end) return ReadingParse::NOT_A_READING;
  const UnitSpelling* given = Spelling(end);
  const UnitSpelling* wanted = Spelling(unit.symbol);
  if (!given) return ReadingParse::NOT_A_READING;
  if (!wanted || std::strcmp(given->family, wanted->family) != 0) return ReadingParse::WRONG_UNIT;
  double raw = number * given->size / wanted->size * unit.divisor - unit.offset;
  if (unit.indexed) {
    if (info.step == 0) return ReadingParse::OUT_OF_RANGE;
    raw = (raw / ScaleOf(info) - MinimumOf(info)) / info.step;
  }
  raw = std::round(raw);
  if (!std::isfinite(raw) || raw < INT32_MIN || raw > INT32_MAX) return ReadingParse::OUT_OF_RANGE;
  value = static_cast<int32_t>(raw);
  return ReadingParse::OK;
}

const SubSettingUnit* SubSettingsOf(const ITEM_INFO& info, uint32_t* count) {
  for (uint32_t id : LIST_ITEMS) {
    if (id != info.id) continue;
    *count = uint32_t(std::size(VOLTAGE_SETTINGS));
    return VOLTAGE_SETTINGS;
  }
  *count = 0;
  return nullptr;
}

const SubSettingUnit* FindSubSetting(const ITEM_INFO& info, const char* name) {
  uint32_t count = 0;
  const SubSettingUnit* settings = SubSettingsOf(info, &count);
  for (uint32_t i = 0; i < count; ++i)
    if (SameText(settings[i].name, name)) return &settings[i];
  return nullptr;
}

std::string FormatSubSetting(const SubSettingUnit& setting, const SUB_ITEM_INFO& sub) {
  if (setting.zeroMeansNone && sub.value == 0) return "none";
  if (setting.options && sub.value >= 0 && uint32_t(sub.value) < setting.optionCount) return setting.options[sub.value];
  if (!setting.unit) return std::to_string(sub.value);
  return FormatReading(*setting.unit, RangeOf(sub), sub.value);
}

std::string FormatSubSettingNumber(const SubSettingUnit& setting, const SUB_ITEM_INFO& sub) {
  if (setting.zeroMeansNone && sub.value == 0) return "0";
  if (!setting.unit) return std::to_string(sub.value);
  return FormatNumber(*setting.unit, RangeOf(sub), sub.value);
}

ReadingParse ParseSubSetting(const SubSettingUnit& setting, const SUB_ITEM_INFO& sub, const char* text,
                             int32_t& value) {
  int32_t raw = 0;
  ReadingParse result = ReadingParse::NOT_A_READING;
  if (setting.zeroMeansNone && SameText(text, "none")) {
    raw = 0, result = ReadingParse::OK;
  }
  for (uint32_t i = 0; result != ReadingParse::OK && setting.options && i < setting.optionCount; ++i)
    if (SameText(setting.options[i], text)) raw = int32_t(i), result = ReadingParse::OK;
  if (result != ReadingParse::OK && setting.unit) result = ParseReading(*setting.unit, RangeOf(sub), text, raw);
  if (result == ReadingParse::NOT_A_READING) {
    errno = 0;
    char* end = nullptr;
    long long number = std::strtoll(text, &end, 10);
    if (end == text || *end || errno) return ReadingParse::NOT_A_READING;
    if (number < INT32_MIN || number > INT32_MAX) return ReadingParse::OUT_OF_RANGE;
    raw = int32_t(number), result = ReadingParse::OK;
  }
  if (result != ReadingParse::OK) return result;
  if (raw < 0 || uint32_t(raw) >= sub.count) return ReadingParse::OUT_OF_RANGE;
  value = raw;
  return ReadingParse::OK;
}

}  // namespace kestrel_tool

#include "tools/kestrel/units.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestrel_tool {
namespace {

// Items whose values have a unit, by id. Readouts of group 0x06 follow their kind below.
struct UnitRow {
  uint32_t id;
  ItemUnit unit;
};
constexpr ItemUnit RATIO = {"x", 1, 0, 0, false};
constexpr ItemUnit MILLIVOLTS = {"mV", 1, 0, 0, false};
constexpr ItemUnit MILLIVOLT_OFFSET = {"mV", 1, 0, 0, true};
// A ratio item's value counts up from its range's minimum.
constexpr ItemUnit RATIO_ABOVE_MINIMUM = {"x", 1, 0, 0, false, true};

constexpr ItemUnit VOLTS_INDEXED = {"V", 1000, 0, 3, false, true};
constexpr ItemUnit MILLIVOLTS_INDEXED = {"mV", 1, 0, 0, false, true};
constexpr ItemUnit MEGAHERTZ_INDEXED = {"MHz", 100, 0, 2, false, true};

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
    {0, {}},  // ends the table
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

bool SameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

const UnitSpelling* Spelling(const char* text) {
  for (const UnitSpelling& s : SPELLINGS)
    if (SameText(s.text, text)) return &s;
  return nullptr;
}

}  // namespace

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
double MinimumOf(const ITEM_INFO& info) {
  int32_t minimum = int32_t(ITEM_MINIMUM_VALUE(info.minimum) << 8) >> 8;
  return minimum;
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
  if (!wanted || std::strcmp(given->family, wanted->family)) return ReadingParse::WRONG_UNIT;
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

}  // namespace kestrel_tool

#pragma once
// How an item's value reads for a person: a multiplier, millivolts, megahertz, degrees. The tool
// shows the reading beside the raw value and accepts a reading with its unit on set.
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrel/items/item_records.h"

namespace kestrel_tool {

struct ItemUnit {
  const char* symbol;  // as printed after the reading
  double divisor;      // reading = (number + offset) / divisor
  int32_t offset;
  int decimals;
  bool signedReading;  // offsets print their sign: +25 mV
  // The number is the value itself, or, for an item whose value indexes its range, the point it
  // selects: (minimum + value x step) x 10^scale, as the descriptor gives them.
  bool indexed = false;
};

// Whether two texts are the same but for case: names, options and units are taken in any case.
bool SameText(std::string_view a, std::string_view b);

// An item's unit: its own row in the unit table, else its readout kind; null when the value is
// a plain number or an option.
const ItemUnit* UnitOf(const ITEM_INFO& info);

// "49x", "1250 mV", "+25 mV", "75.0 °C".
std::string FormatReading(const ItemUnit& unit, const ITEM_INFO& info, int32_t value);
// The number alone, for --json.
std::string FormatNumber(const ItemUnit& unit, const ITEM_INFO& info, int32_t value);

enum class ReadingParse { NOT_A_READING, OK, WRONG_UNIT, OUT_OF_RANGE };

// A number followed by a unit of the item's kind ("1.25V", "1250 mV", "49x", "-50 mV"): the raw
// value it stands for. A bare number is NOT_A_READING: it stays the raw value.
// An indexed item takes the nearest point of its range.
ReadingParse ParseReading(const ItemUnit& unit, const ITEM_INFO& info, const char* text, int32_t& value);

// A setting of an item whose value is a list (the CPU voltages). Its reading follows the range
// the item reports with it.
struct SubSettingUnit {
  uint32_t subId;
  const char* name;            // as the tool shows it and takes it on set: offset=-50mV
  const ItemUnit* unit;        // null: a plain number or an option
  const char* const* options;  // names of values 0, 1, ...; null when none
  uint32_t optionCount;
  bool zeroMeansNone;  // value 0 is "none", not the range's first point
};

// The settings of a list item, and their number; null when the item's value is one number.
const SubSettingUnit* SubSettingsOf(const ITEM_INFO& info, uint32_t* count);
const SubSettingUnit* FindSubSetting(const ITEM_INFO& info, const char* name);

// "-50 mV", "none", "override".
std::string FormatSubSetting(const SubSettingUnit& setting, const SUB_ITEM_INFO& sub);
// The number alone for --json: the reading, or the raw value when the setting has no unit.
std::string FormatSubSettingNumber(const SubSettingUnit& setting, const SUB_ITEM_INFO& sub);
// A reading with its unit, an option's text, "none" or a raw number: the raw value, within the
// setting's range.
ReadingParse ParseSubSetting(const SubSettingUnit& setting, const SUB_ITEM_INFO& sub, const char* text, int32_t& value);

}  // namespace kestrel_tool

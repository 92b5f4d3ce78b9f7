#pragma once
// How items read for a person and for a program: identifiers, flags, ranges, values in their
// units, the JSON form of an item; finding items by id, name or group and name; list filters.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/kestrel/registrar.h"

namespace kestrel_tool {

std::string Hex8(uint32_t v);
// "read-only,readout", or "-".
std::string FlagsText(uint32_t flags);
// The values an item takes, as set checks them, in the units a person reads: "Disabled (0),
// Auto (1)", "0..77 (8x to 85x)"; a sensor's limits ("10.800 to 13.200 V"); a list item's
// settings ("offset=,target=,mode="); "-" when the tool knows none.
std::string ValuesText(const ITEM_INFO& info);
// The name, or the id where the item has none.
std::string NameOf(const ITEM_INFO& info);

// The text of the option a value selects, or null when the item has none for it.
const char* OptionText(const ITEM_INFO& info, int32_t value);
// What a value means: "1.200 V", "Auto", "52x"; empty for a plain number.
std::string Meaning(const ITEM_INFO& info, int32_t value);
// "40 (1.200 V)", "offset 999 (+0 mV), target 0 (none), mode 0 (adaptive)", or the failure.
std::string TextValue(const ITEM_INFO& info, const Reading& reading);
// A list item's settings by name, {"offset": 999, ...}.
nlohmann::ordered_json ListValues(const ITEM_INFO& info, const std::vector<SUB_ITEM_INFO>& list);

// The item as JSON: id, name, status, value, option or reading and unit, and for a list item
// its settings; `full` adds the descriptor (flags, range, options, limits), the group's name and
// whether set takes values for the item.
nlohmann::ordered_json ItemJson(const ITEM_INFO& info, const Reading& reading, bool full);
// One line of JSON; text that is not UTF-8 is replaced rather than refused.
std::string Dump(const nlohmann::ordered_json& j);

// Groups by name ("sensors") or by number in hexadecimal ("06").
struct GroupName {
  uint32_t group;
  const char* name;
};
const std::vector<GroupName>& Groups();
// "interface, tuning, ...".
std::string GroupNames();
// "sensors", or the group's number in hexadecimal.
std::string GroupOf(uint32_t id);
// A group by its name or number; false when there is none of that name.
bool ParseGroup(const std::string& text, uint32_t& group);

// An item by its id (hexadecimal, 0x optional), its name in any case, or GROUP:NAME. A name that
// several items share is refused with each of them; an unknown one with the closest names.
struct Lookup {
  const Item* item = nullptr;
  std::string error;  // when item is null
};
Lookup FindItem(const std::vector<Item>& items, const std::string& key);
const Item* FindById(const std::vector<Item>& items, uint32_t id);

// A sensor's limits: the readings its descriptor gives (lowest and highest), else its range.
struct Limits {
  bool known = false;
  int64_t low = 0, high = 0;  // raw values
};
Limits LimitsOf(const ITEM_INFO& info);
// "10.800 to 13.200 V".
std::string LimitsText(const ITEM_INFO& info, const Limits& limits);

// Text padded to a width in characters, not bytes ("°C" is two bytes of UTF-8).
std::string PadLeft(const std::string& text, size_t width);
std::string PadRight(const std::string& text, size_t width);

struct ListFilter {
  std::vector<uint32_t> groups;  // empty: every group
  std::string pattern;           // shell pattern (* ? [..]) over the name, any case; empty: all
  bool writable = false, readout = false;
};
bool Matches(const ListFilter& filter, const ITEM_INFO& info);
// A shell pattern over text, in any case.
bool GlobMatch(const char* pattern, const char* text);

}  // namespace kestrel_tool

#include "tools/kestrel/items_view.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/command_line/command_words.h"
#include "tools/kestrel/alarm.h"
#include "tools/kestrel/checks.h"
#include "tools/kestrel/units.h"

namespace kestrel_tool {
namespace {

std::string Lower(std::string text) {
  // The cast matters because tolower is undefined for negative values, which bytes above 0x7F
  // become where char is signed.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

size_t Distance(const std::string& a, const std::string& b) { return tool_command_line::EditDistance(a, b); }

std::string Candidate(const Item& item) {
  return Hex8(item.info.id) + " (" + GroupOf(item.info.id) + ":" + NameOf(item.info) + ")";
}

std::string Joined(const std::vector<const Item*>& items) {
  std::string out;
  for (const Item* item : items) out += (out.empty() ? "" : ", ") + Candidate(*item);
  return out;
}

// Up to three names near the one asked for: a name that contains it, or one a few edits away.
std::string ClosestNames(const std::vector<Item>& items, const std::string& key) {
  std::vector<std::pair<size_t, const Item*>> nearby;
  std::string wanted = Lower(key);
  size_t limit = std::max<size_t>(2, key.size() / 3);
  for (const Item& item : items) {
    if (!item.info.name) continue;
    std::string name = item.info.name;
    // The distance is at least the lengths' difference: a name far shorter or longer than the key
    // is not near, and a long key costs no distance to every name.
    size_t gap = name.size() > key.size() ? name.size() - key.size() : key.size() - name.size();
    size_t d = gap > limit ? gap : Distance(name, key);
    if (wanted.size() >= 3 && Lower(name).find(wanted) != std::string::npos) d = std::min<size_t>(d, 1);
    if (d <= limit) nearby.push_back({d, &item});
  }
  std::stable_sort(nearby.begin(), nearby.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Item*> best;
  for (size_t i = 0; i < nearby.size() && i < 3; ++i) best.push_back(nearby[i].second);
  return best.empty() ? "" : "; closest: " + Joined(best);
}

// Reads one to eight hex digits, with or without 0x, so the output of Hex8 parses back. A word
// made of hex letters, such as "face", also passes, so success doesn't prove that an id was meant.
bool ParseId(const std::string& key, uint32_t& id) {
  std::string digits = key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X') ? key.substr(2) : key;
  if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  id = uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

}  // namespace

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08" PRIX32, v);
  return text;
}

std::string FlagsText(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } NAMES[] = {{ITEM_FLAG_READ_ONLY, "read-only"},
               {ITEM_FLAG_READOUT, "readout"},
               {ITEM_FLAG_B27, "b27"},
               {ITEM_FLAG_INTERNAL, "internal"}};
  std::string out;
  // Bits without an entry in the table are left out of the text. With no named bit set the result
  // is "-", so a column is not left blank.
  for (const auto& n : NAMES)
    if (flags & n.bit) out += (out.empty() ? "" : ",") + std::string(n.name);
  return out.empty() ? "-" : out;
}

std::string ValuesText(const ITEM_INFO& info) {
  if (KindOf(info) != SensorKind::OTHER) return AlarmLimitsText(info);
  if (info.flags & ITEM_FLAG_READOUT) return LimitsText(info, LimitsOf(info));
  if (IsList(info)) {
    uint32_t count = 0;
    const SubSettingUnit* settings = SubSettingsOf(info, &count);
    std::string out;
    for (uint32_t i = 0; i < count; ++i) out += (out.empty() ? "" : ",") + std::string(settings[i].name) + "=";
    return out;
  }
  if (NamedValues(info).empty() && !RangeOf(info).known) return "-";
  return AllowedValues(info);
}

std::string NameOf(const ITEM_INFO& info) { return info.name ? info.name : Hex8(info.id); }

const char* OptionText(const ITEM_INFO& info, int32_t value) {
  if (!info.options) return ValueName(info, value);
  if (value < 0 || uint32_t(value) >= info.count) return nullptr;
  return info.options[value];
}

// Option text wins over a unit. An empty result means there is nothing to add to the raw number,
// and callers test for it before adding parentheses.
std::string Meaning(const ITEM_INFO& info, int32_t value) {
  if (const char* option = OptionText(info, value)) return option;
  if (const ItemUnit* unit = UnitOf(info)) return FormatReading(*unit, info, value);
  return "";
}

namespace {

const SubSettingUnit* SettingOf(const ITEM_INFO& info, uint32_t subId) {
  uint32_t count = 0;
  const SubSettingUnit* settings = SubSettingsOf(info, &count);
  for (uint32_t k = 0; k < count; ++k)
    if (settings[k].subId == subId) return &settings[k];
  return nullptr;
}

// "offset 949 (-50 mV), target 0 (none), mode 0 (adaptive)".
std::string TextList(const ITEM_INFO& info, const std::vector<SUB_ITEM_INFO>& list) {
  std::string out;
  for (const SUB_ITEM_INFO& sub : list) {
    const SubSettingUnit* setting = SettingOf(info, sub.subId);
    std::string name = setting ? setting->name : "setting " + std::to_string(sub.subId);
    // The parentheses appear only when the setting has something to say beyond the raw number: a
    // unit, an option text, or a zero that means none.
    std::string shown = setting && (setting->unit || setting->options || setting->zeroMeansNone)
                            ? " (" + FormatSubSetting(*setting, sub) + ")"
                            : "";
    out += (out.empty() ? "" : ", ") + name + " " + std::to_string(sub.value) + shown;
  }
  return out;
}

// A reading as a JSON number: an integer where the unit shows no decimals.
nlohmann::ordered_json Number(const std::string& text) {
  // The decimal point decides the JSON type: "-50" becomes an integer and "1.250" the float 1.25,
  // so the trailing zero is lost.
  if (text.find('.') == std::string::npos) return std::strtoll(text.c_str(), nullptr, 10);
  return std::strtod(text.c_str(), nullptr);
}

nlohmann::ordered_json SubSettingsJson(const ITEM_INFO& info, const std::vector<SUB_ITEM_INFO>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const SUB_ITEM_INFO& sub : list) {
    const SubSettingUnit* setting = SettingOf(info, sub.subId);
    nlohmann::ordered_json j = {{"subId", sub.subId},
                                {"name", setting ? nlohmann::ordered_json(setting->name) : nullptr},
                                {"value", sub.value}};
    // A unit takes precedence over options, so an entry carries a reading with its unit, or an
    // option, or neither, but not both.
    if (setting && setting->unit) {
      j["reading"] = Number(FormatSubSettingNumber(*setting, sub));
      j["unit"] = setting->unit->symbol;
    } else if (setting && setting->options) {
      j["option"] = FormatSubSetting(*setting, sub);
    }
    out.push_back(j);
  }
  return out;
}

}  // namespace

std::string TextValue(const ITEM_INFO& info, const Reading& reading) {
  const ITEM_STATUS& s = reading.status;
  if (!Succeeded(s)) return "status " + std::to_string(s.status) + " (" + StatusName(s.status) + ")";
  if (!reading.reported) return std::string("- (") + NO_READING + ")";
  if (IsList(info)) return TextList(info, reading.list);
  std::string shown = Meaning(info, s.value);
  return std::to_string(s.value) + (shown.empty() ? "" : " (" + shown + ")");
}

// Maps setting names to raw values, unlike the subSettings array, which also carries readings. A
// setting without a known name is keyed by its number, so its value is still kept.
nlohmann::ordered_json ListValues(const ITEM_INFO& info, const std::vector<SUB_ITEM_INFO>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const SUB_ITEM_INFO& sub : list) {
    const SubSettingUnit* setting = SettingOf(info, sub.subId);
    out[setting ? setting->name : std::to_string(sub.subId)] = sub.value;
  }
  return out;
}

nlohmann::ordered_json ItemJson(const ITEM_INFO& info, const Reading& reading, bool full) {
  const ITEM_STATUS& s = reading.status;
  nlohmann::ordered_json j = {{"id", Hex8(info.id)}, {"name", info.name ? nlohmann::ordered_json(info.name) : nullptr}};
  if (full) {
    nlohmann::ordered_json options = nlohmann::ordered_json::array();
    for (uint32_t i = 0; info.options && i < info.count; ++i)
      options.push_back(info.options[i] ? nlohmann::ordered_json(info.options[i]) : nullptr);
    j["flags"] = Hex8(info.flags);
    j["default"] = info.defaultValue;
    j["minimum"] = ITEM_MINIMUM_VALUE(info.minimum);
    j["scale"] = ITEM_MINIMUM_SCALE(info.minimum);
    j["step"] = info.step;
    j["count"] = info.count;
    j["options"] = options;
    j["lowLimit"] = info.lowLimit;
    j["highLimit"] = info.highLimit;
  }
  bool known = HasValue(reading);
  j["status"] = s.status;
  j["value"] = known ? nlohmann::ordered_json(s.value) : nlohmann::ordered_json(nullptr);
  if (const char* option = known ? OptionText(info, s.value) : nullptr) j["option"] = option;
  // The reading in its unit beside the raw value; null when the item failed or gave none.
  if (const ItemUnit* unit = UnitOf(info)) {
    j["reading"] = known ? Number(FormatNumber(*unit, info, s.value)) : nlohmann::ordered_json(nullptr);
    j["unit"] = unit->symbol;
  }
  if (Succeeded(s) && !reading.reported) j["reason"] = NO_READING;
  if (IsList(info) && Succeeded(s)) j["subSettings"] = SubSettingsJson(info, reading.list);
  if (full) {
    // What the tool makes of the descriptor: the item's group, the values it takes (as list
    // shows them) and whether set takes values for it.
    j["values"] = ValuesText(info);
    j["group"] = GroupOf(info.id);
    j["writable"] = NotWritable(info).empty();
  }
  return j;
}

std::string Dump(const nlohmann::ordered_json& j) {
  // An indent of -1 puts everything on one line. The replace handler substitutes invalid UTF-8
  // bytes, where the default handler would throw and lose the whole output.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const std::vector<GroupName>& Groups() {
  static const std::vector<GroupName> GROUPS = {
      {0x00, "interface"}, {0x03, "tuning"}, {0x04, "fans"}, {0x06, "sensors"},  {0x09, "preset"},
      {0x0B, "power"},     {0x0E, "vrm"},    {0x10, "boot"}, {0x11, "watchdog"}, {0x13, "lighting"},
  };
  return GROUPS;
}

std::string GroupNames() {
  std::string out;
  for (const GroupName& g : Groups()) out += (out.empty() ? "" : ", ") + std::string(g.name);
  return out;
}

// A group without a name comes out as two hex digits, such as "05", a form ParseGroup accepts, so
// the printed prefix can be typed back.
std::string GroupOf(uint32_t id) {
  for (const GroupName& g : Groups())
    if (g.group == ITEM_ID_GROUP(id)) return g.name;
  char text[8];
  std::snprintf(text, sizeof text, "%02" PRIX32, ITEM_ID_GROUP(id));
  return text;
}

bool ParseGroup(const std::string& text, uint32_t& group) {
  // Names are tried before digits. What remains is read as hexadecimal even without 0x, so "10"
  // means group 0x10 and not ten.
  for (const GroupName& g : Groups())
    if (SameText(g.name, text)) return group = g.group, true;
  std::string digits = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  group = uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

const Item* FindById(const std::vector<Item>& items, uint32_t id) {
  for (const Item& item : items)
    if (item.info.id == id) return &item;
  return nullptr;
}

Lookup FindItem(const std::vector<Item>& items, const std::string& key) {
  Lookup out;
  uint32_t id = 0;
  // An id that parses but belongs to no item falls through to the name search, which is how a name
  // made only of hex digits can still be found.
  if (ParseId(key, id) && (out.item = FindById(items, id))) return out;
  // GROUP:NAME picks among items of one name; a name itself may hold no colon.
  std::string name = key;
  bool inGroup = false;
  uint32_t group = 0;
  size_t colon = key.find(':');
  // The prefix counts only if it is a group: "fans:CPU Fan" searches group 0x04 for "CPU Fan",
  // while an unknown prefix leaves the whole key to be compared as a name.
  if (colon != std::string::npos && ParseGroup(key.substr(0, colon), group)) {
    name = key.substr(colon + 1);
    inGroup = true;
  }
  std::vector<const Item*> named;
  for (const Item& item : items)
    if (item.info.name && SameText(item.info.name, name) && (!inGroup || ITEM_ID_GROUP(item.info.id) == group))
      named.push_back(&item);
  if (named.size() == 1) {
    out.item = named[0];
  } else if (named.size() > 1) {
    out.error = "'" + key + "' names " + std::to_string(named.size()) + " items: " + Joined(named) +
                "; choose one by its id or as GROUP:NAME";
  } else {
    // The suggestions search all groups for the name without its prefix, so a right name under the
    // wrong group is offered with its actual group.
    out.error = "no item '" + key + "'" + ClosestNames(items, name) + " (kestrel list shows every item)";
  }
  return out;
}

// Matches the whole text without regard to case: * is any run, ? any one byte, and [...] a set or
// range. There is no negated set, so ! or ^ inside brackets is an ordinary member.
bool GlobMatch(const char* pattern, const char* text) {
  for (; *pattern; ++pattern, ++text) {
    if (*pattern == '*') {
      // Tries the rest of the pattern at each remaining position, the end included, so a trailing
      // * matches an empty remainder. Both exits return, so the code below never sees a star.
      for (const char* rest = text;; ++rest) {
        if (GlobMatch(pattern + 1, rest)) return true;
        if (!*rest) return false;
      }
    }
    if (!*text) return false;
    if (*pattern == '[') {
      const char* end = std::strchr(pattern + 1, ']');
      // Without a closing bracket the [ is compared as an ordinary character further down.
      if (end) {
        bool hit = false;
        for (const char* c = pattern + 1; c < end; ++c) {
          // The upper end of a range must lie inside the brackets, so in "[a-]" the dash is a
          // plain member.
          if (c + 2 < end && c[1] == '-') {
            hit = hit || (std::tolower(*text) >= std::tolower(c[0]) && std::tolower(*text) <= std::tolower(c[2]));
            c += 2;
          } else {
            hit = hit || std::tolower(*c) == std::tolower(*text);
          }
        }
        if (!hit) return false;
        // Leaves the pattern on the closing bracket; the loop's own step then passes it and the
        // one text character the set consumed.
        pattern = end;
        continue;
      }
    }
    if (*pattern != '?' &&
        std::tolower(static_cast<unsigned char>(*pattern)) != std::tolower(static_cast<unsigned char>(*text)))
      return false;
  }
  return !*text;
}

Limits LimitsOf(const ITEM_INFO& info) {
  Limits l;
  // One nonzero limit is enough, so 0 to 90 is taken as given. Only when both are zero does the
  // range of writable values stand in, and without that the limits stay unknown.
  if (info.lowLimit || info.highLimit) return l.known = true, l.low = info.lowLimit, l.high = info.highLimit, l;
  RawRange r = RangeOf(info);
  if (r.known) l.known = true, l.low = r.first, l.high = r.last;
  return l;
}

std::string LimitsText(const ITEM_INFO& info, const Limits& limits) {
  if (!limits.known) return "-";
  const ItemUnit* unit = UnitOf(info);
  if (!unit) return std::to_string(limits.low) + " to " + std::to_string(limits.high);
  std::string high = FormatReading(*unit, info, int32_t(limits.high));
  // The unit once, after the high limit: "10.800 to 13.200 V", "8x to 83x".
  std::string low = std::strcmp(unit->symbol, "x") ? FormatNumber(*unit, info, int32_t(limits.low))
                                                   : FormatReading(*unit, info, int32_t(limits.low));
  return low + " to " + high;
}

namespace {

size_t Width(const std::string& text) {
  size_t n = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so columns align by character: "°C" is three bytes
  // but counts as 2.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string PadLeft(const std::string& text, size_t width) {
  size_t w = Width(text);
  // Text already wide enough is returned uncut; the test also keeps the unsigned subtraction from
  // wrapping.
  return w >= width ? text : std::string(width - w, ' ') + text;
}

std::string PadRight(const std::string& text, size_t width) {
  size_t w = Width(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

// Each criterion that is set must hold, and one left empty or false is skipped, so a default
// filter restricts nothing. Several groups are alternatives to each other.
bool Matches(const ListFilter& filter, const ITEM_INFO& info) {
  if (!filter.groups.empty() &&
      std::find(filter.groups.begin(), filter.groups.end(), ITEM_ID_GROUP(info.id)) == filter.groups.end())
    return false;
  if (!filter.pattern.empty()) {
    // A pattern without wildcards matches the names that contain it.
    bool wild = filter.pattern.find_first_of("*?[") != std::string::npos;
    std::string pattern = wild ? filter.pattern : "*" + filter.pattern + "*";
    // An unnamed item fails any pattern, even "*".
    if (!info.name || !GlobMatch(pattern.c_str(), info.name)) return false;
  }
  if (filter.writable && !NotWritable(info).empty()) return false;
  if (filter.readout && !(info.flags & ITEM_FLAG_READOUT)) return false;
  return true;
}

}  // namespace kestrel_tool

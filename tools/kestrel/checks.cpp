#include "tools/kestrel/checks.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/kestrel/items_view.h"
#include "tools/kestrel/units.h"

namespace kestrel_tool {
namespace {

bool IsHead(uint32_t id) { return (id & 0x00FFFFFF) == (ITEM_GROUP_HEAD(0) & 0x00FFFFFF); }

// Items the registrar is told are read-only, yet the library takes their writes: the core group
// select and the ratios staged for it, which set commits as the ratio sequence does.
constexpr uint32_t STAGED_ITEMS[] = {
    0x030600F0,  // "Physical performance core select"
    0x030600F5,  // "Physical efficient core select"
    0x03060013,  // "Performance Core Ratio"
    0x03060015,  // "Efficient Core Ratio"
};

// Items that only report: the drive modes follow the fans' control modes and what the firmware
// detected, and the library answers a write with "unsupported".
constexpr uint32_t REPORTS_ONLY[] = {
    0x04060018,  // "CPU fan PWM-DC"
    0x04070078,  // "SYS fan PWM-DC"
    0x04070068,  // "AUX1 fan PWM-DC"
};

bool ReportsOnly(uint32_t id) {
  for (uint32_t reporting : REPORTS_ONLY)
    if (reporting == id) return true;
  return false;
}

bool IsSelect(uint32_t id) { return id == STAGED_ITEMS[0] || id == STAGED_ITEMS[1]; }

// The core select's value that commits the ratios staged for its groups.
constexpr int32_t COMMIT_STAGED = 255;

// The values of items whose descriptors do not give them, or give fewer than the item takes:
// what the setting's store holds (one byte of a setup variable, a switch), with the names the
// values stand for where they have one. The fan control modes take 0 (automatic) and both
// drive modes, though their descriptors count two values.
struct ValuesRow {
  uint32_t id;
  int64_t first, last;
  const char* const* names;  // names of first..last, or null
};
const char* const FAN_CONTROL[] = {"Auto", "PWM", "DC"};
const char* const SWITCH[] = {"Disabled", "Enabled"};
const char* const ON_OFF[] = {"Off", "On"};
constexpr int64_t BYTE_LAST = 0xFF;
const ValuesRow VALUE_ROWS[] = {
    {0x04070010, 0, 2, FAN_CONTROL},      // "CPU Fan"
    {0x04070070, 0, 2, FAN_CONTROL},      // "SYS Fan"
    {0x04070060, 0, 2, FAN_CONTROL},      // "AUX1 Fan"
    {0x0B060001, 0, BYTE_LAST, nullptr},  // "System Performance": one byte in memory
    {0x0B060055, 0, 1, ON_OFF},           // "Set Power Save C-state"
    {0x0B070060, 0, 1, SWITCH},           // "Intel(R) SpeedStep(tm)"
    {0x0B070061, 0, BYTE_LAST, nullptr},  // "CPU C states" (the preset stores 0xFF)
    {0x0B070062, 0, BYTE_LAST, nullptr},  // "Package C State Limit"
    {0x0B070063, 0, 1, SWITCH},           // "PCI Express Native Power Management"
    {0x0B070064, 0, 1, SWITCH},           // "Native ASPM"
    {0x0B070065, 0, BYTE_LAST, nullptr},  // "PCH DMI ASPM"
    {0x0B070066, 0, BYTE_LAST, nullptr},  // "ASPM"
    {0x0B070067, 0, BYTE_LAST, nullptr},  // "DMI ASPM"
    {0x0B070068, 0, BYTE_LAST, nullptr},  // "DMI Gen3 ASPM"
    {0x0B070069, 0, BYTE_LAST, nullptr},  // "PEG - ASPM"
    {0x0B070070, 0, 1, SWITCH},           // "Hot Plug 1" to "Hot Plug 6"
    {0x0B070071, 0, 1, SWITCH},
    {0x0B070072, 0, 1, SWITCH},
    {0x0B070073, 0, 1, SWITCH},
    {0x0B070074, 0, 1, SWITCH},
    {0x0B070075, 0, 1, SWITCH},
    {0x11060007, 0, BYTE_LAST, nullptr},  // "Watch Dog Timer": seconds, one register
    {0x13060040, 0, 1, ON_OFF},           // "RGB LED S0 Switch"
    {0x13060044, 0, 1, ON_OFF},           // "RGB LED S5 Switch"
};

const ValuesRow* ValuesOf(uint32_t id) {
  for (const ValuesRow& row : VALUE_ROWS)
    if (row.id == id) return &row;
  return nullptr;
}

bool ParseNumber(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 10 unless 0x-prefixed: a leading zero is not octal here.
  size_t sign = text[0] == '-' || text[0] == '+' ? 1 : 0;
  int base = text.compare(sign, 2, "0x") == 0 || text.compare(sign, 2, "0X") == 0 ? 16 : 10;
  long long v = std::strtoll(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool ParseOption(const ITEM_INFO& info, const std::string& text, int32_t& value) {
  for (const NamedValue& n : NamedValues(info))
    if (SameText(n.name, text)) return value = n.value, true;
  return false;
}

Check Refused(std::string error) {
  Check c;
  c.error = std::move(error);
  return c;
}

std::string Named(const ITEM_INFO& info) { return NameOf(info) + " (" + Hex8(info.id) + ")"; }

std::string TakesNot(const ITEM_INFO& info, const std::string& text) {
  return Named(info) + " takes " + AllowedValues(info) + ", not '" + text + "'";
}

// offset=-50mV,target=1.25V,mode=override: each setting by its name, within the range the item
// reports for it.
Check CheckList(const ITEM_INFO& info, const std::string& all, const std::vector<SUB_ITEM_INFO>& list) {
  Check out;
  for (size_t at = 0; at <= all.size();) {
    size_t comma = std::min(all.find(',', at), all.size());
    std::string assignment = all.substr(at, comma - at);
    at = comma + 1;
    size_t equals = assignment.find('=');
    if (equals == std::string::npos)
      return Refused("malformed value '" + assignment + "' (settings of " + NameOf(info) +
                     " as NAME=VALUE, comma-separated: offset=-50mV,target=1.25V,mode=override)");
    std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    const SubSettingUnit* setting = FindSubSetting(info, name.c_str());
    const SUB_ITEM_INFO* sub = nullptr;
    for (const SUB_ITEM_INFO& candidate : list)
      if (setting && candidate.subId == setting->subId) sub = &candidate;
    if (!sub) return Refused("no setting '" + name + "' of " + NameOf(info) + " (offset, target or mode)");
    int32_t raw = 0;
    switch (ParseSubSetting(*setting, *sub, value.c_str(), raw)) {
      case ReadingParse::OK: break;
      case ReadingParse::WRONG_UNIT:
        return Refused("value '" + value + "' is not in the unit of " + name + " (" + setting->unit->symbol + ")");
      case ReadingParse::OUT_OF_RANGE: {
        SUB_ITEM_INFO first = *sub, last = *sub;
        first.value = 0;
        last.value = int32_t(sub->count) - 1;
        return Refused("value '" + value + "' of " + name + " is out of range (" + FormatSubSetting(*setting, first) +
                       " to " + FormatSubSetting(*setting, last) + ")");
      }
      case ReadingParse::NOT_A_READING: return Refused("malformed value '" + value + "' of " + name);
    }
    out.pairs.push_back(sub->subId);
    out.pairs.push_back(uint32_t(raw));
  }
  out.ok = true;
  return out;
}

// What a write of an item does, by kind.
enum class Effect {
  STORED_ON_SAVE,  // a stored setting: written, to its store, only with --save
  NOW,             // goes to the hardware at once, and is not stored
  NOW_SAVE,        // to the hardware at once, and to the store with --save
  ON_APPLY,        // to the hardware with --apply, and is not stored
  ON_APPLY_SAVE,   // to the hardware with --apply, to the store with --save
  STORED_AT_ONCE,  // written to its store whatever the options
  STAGED_SELECT,   // names the core group of the ratio that follows
  STAGED_RATIO,    // staged for that group, committed by select 255
  IGNORED,         // accepted, and changes nothing
  PROCESS_ONLY,    // kept by the library for this process, with no store
};

struct EffectRow {
  uint32_t id;
  Effect effect;
};
constexpr EffectRow EFFECTS[] = {
    // Group 0x03: the tuning items.
    {0x03010011, Effect::ON_APPLY_SAVE},  // "BCLK Frequency"
    {0x03010060, Effect::NOW_SAVE},       // "CPU Graphics Frequency"
    {0x030600F0, Effect::STAGED_SELECT},  // "Physical performance core select"
    {0x030600F5, Effect::STAGED_SELECT},  // "Physical efficient core select"
    {0x03060013, Effect::STAGED_RATIO},   // "Performance Core Ratio"
    {0x03060015, Effect::STAGED_RATIO},   // "Efficient Core Ratio"
    {0x030600FD, Effect::NOW},            // "CPU Cache Ratio"
    {0x03060F0A, Effect::NOW},            // "AVX Offset"
    {0x030D0012, Effect::NOW},            // "Global Core SVID Voltage"
    {0x030D0022, Effect::NOW},            // "CPU System Agent Voltage"
    {0x030D0026, Effect::NOW},            // "CPU L2 Voltage"
    {0x030D0028, Effect::NOW},            // "Cache SVID Voltage"
    {0x03020027, Effect::ON_APPLY},       // "Actual VRM Core Voltage"
    {0x03020061, Effect::ON_APPLY},       // "CPU Graphics Voltage"
    {0x0302001B, Effect::ON_APPLY_SAVE},  // "DRAM Voltage"
    {0x03020034, Effect::ON_APPLY_SAVE},  // "CPU Input Voltage"
    {0x03020035, Effect::ON_APPLY_SAVE},  // "CPU 1.8V Small Rail"
    {0x03020036, Effect::ON_APPLY_SAVE},  // "PLL Termination Voltage"
    {0x03020037, Effect::ON_APPLY_SAVE},  // "PCH Core Voltage"
    {0x03020038, Effect::ON_APPLY_SAVE},  // "PCH 1.05V Primary Voltage"
    {0x03020039, Effect::ON_APPLY_SAVE},  // "PCH 1.8V Primary Voltage"
    // Group 0x04: the fans' control modes are setup variables; the rest drive the controller.
    {0x04070010, Effect::STORED_ON_SAVE},  // "CPU Fan"
    {0x04070070, Effect::STORED_ON_SAVE},  // "SYS Fan"
    {0x04070060, Effect::STORED_ON_SAVE},  // "AUX1 Fan"
    {0x040D007D, Effect::NOW},             // "SYS Fan Low Speed Control Switch"
    {0x040D006D, Effect::NOW},             // "AUX1 Fan Low Speed Control Switch"
    {0x04060022, Effect::NOW},             // "SIO Fan Source"
    {0x040D002B, Effect::NOW},             // "TORVA Multi Source Switch"
    {0x0406002C, Effect::PROCESS_ONLY},    // "GPU Temperature"
    // Groups 0x09, 0x0B, 0x0E, 0x10, 0x11.
    {0x09080000, Effect::STORED_ON_SAVE},  // "Kivo Overclocking"
    {0x0B060001, Effect::PROCESS_ONLY},    // "System Performance"
    {0x0B060024, Effect::STORED_ON_SAVE},  // "Set Turbo Profile"
    {0x0B060055, Effect::STORED_AT_ONCE},  // "Set Power Save C-state"
    {0x0E080020, Effect::NOW},             // "CPU Load-line Calibration"
    {0x0E080026, Effect::NOW},             // "CPU Power Phase Control"
    {0x0E08002A, Effect::NOW},             // "CPU Graphics Load-line Calibration"
    {0x10070002, Effect::STORED_AT_ONCE},  // "Enter Bios Setting"
    {0x11060007, Effect::NOW},             // "Watch Dog Timer"
    // Group 0x13: the switches write the lighting variable at once; the firmware owns LUMO WDL.
    {0x13060056, Effect::IGNORED},
    {0x13060040, Effect::STORED_AT_ONCE},
    {0x13060044, Effect::STORED_AT_ONCE},
};

// The setup options of groups 0x0B and 0x10 (switches 0x07, option lists 0x08) are setup variables.
bool FindEffect(uint32_t id, Effect& effect) {
  for (const EffectRow& row : EFFECTS)
    if (row.id == id) return effect = row.effect, true;
  uint32_t group = ITEM_ID_GROUP(id), type = ITEM_ID_TYPE(id);
  if ((group == 0x0B || group == 0x10) && (type == 0x07 || type == 0x08)) return effect = Effect::STORED_ON_SAVE, true;
  return false;
}

}  // namespace

bool Staged(uint32_t id) {
  for (uint32_t staged : STAGED_ITEMS)
    if (staged == id) return true;
  return false;
}

std::string NotWritable(const ITEM_INFO& info) {
  if (info.flags & ITEM_FLAG_READOUT) return "a readout: it measures, and set takes no value for it";
  if (IsHead(info.id) || !info.name) return "read-only: it describes its group";
  if ((info.flags & ITEM_FLAG_READ_ONLY) && !Staged(info.id)) return "read-only";
  if (ReportsOnly(info.id)) return "read-only: it reports the drive mode; set the fan's control mode instead";
  return "";
}

RawRange RangeOf(const ITEM_INFO& info) {
  RawRange r;
  if (const ValuesRow* row = ValuesOf(info.id)) return r.known = true, r.first = row->first, r.last = row->last, r;
  if (info.count == 0) return r;
  r.known = true;
  const ItemUnit* unit = UnitOf(info);
  // Options, and the tuning items of group 0x03, take the index of a point of their range.
  if (info.options || ITEM_ID_GROUP(info.id) == 0x03 || (unit && unit->indexed)) {
    r.last = int64_t(info.count) - 1;
    return r;
  }
  r.first = SUB_ITEM_MINIMUM_VALUE(info.minimum);
  r.step = info.step ? info.step : 1;
  r.last = r.first + (int64_t(info.count) - 1) * r.step;
  return r;
}

const char* ValueName(const ITEM_INFO& info, int32_t value) {
  const ValuesRow* row = ValuesOf(info.id);
  if (!row || !row->names || value < row->first || value > row->last) return nullptr;
  return row->names[value - row->first];
}

std::vector<NamedValue> NamedValues(const ITEM_INFO& info) {
  std::vector<NamedValue> out;
  for (uint32_t i = 0; info.options && i < info.count; ++i)
    if (info.options[i] && *info.options[i]) out.push_back({int32_t(i), info.options[i]});
  const ValuesRow* row = info.options ? nullptr : ValuesOf(info.id);
  for (int64_t v = row ? row->first : 0; row && row->names && v <= row->last; ++v)
    out.push_back({int32_t(v), row->names[v - row->first]});
  return out;
}

std::string AllowedValues(const ITEM_INFO& info) {
  std::vector<NamedValue> named = NamedValues(info);
  if (!named.empty()) {
    std::string out;
    for (const NamedValue& n : named)
      out += (out.empty() ? "" : ", ") + std::string(n.name) + " (" + std::to_string(n.value) + ")";
    return out;
  }
  RawRange r = RangeOf(info);
  if (!r.known) return IsSelect(info.id) ? "a core group's number or 255 (commit)" : "any number";
  std::string out = std::to_string(r.first) + ".." + std::to_string(r.last);
  if (r.step > 1) out += " in steps of " + std::to_string(r.step);
  std::string low = Meaning(info, int32_t(r.first)), high = Meaning(info, int32_t(r.last));
  if (!low.empty()) out += " (" + low + " to " + high + ")";
  if (IsSelect(info.id)) out += " (a core group) or 255 (commit)";
  return out;
}

Check CheckRaw(const ITEM_INFO& info, int32_t value) {
  std::string why = NotWritable(info);
  if (!why.empty()) return Refused(Named(info) + " is " + why);
  RawRange r = RangeOf(info);
  bool inRange = !r.known || (IsSelect(info.id) && value == COMMIT_STAGED) ||
                 (value >= r.first && value <= r.last && (value - r.first) % r.step == 0);
  if (info.options && inRange && !(info.options[value] && *info.options[value])) inRange = false;
  if (!inRange) return Refused(TakesNot(info, std::to_string(value)));
  Check c;
  c.ok = true;
  c.value = value;
  return c;
}

Check CheckText(const ITEM_INFO& info, const std::string& text, const std::vector<SUB_ITEM_INFO>& list) {
  std::string why = NotWritable(info);
  if (!why.empty()) return Refused(Named(info) + " is " + why);
  if (IsList(info)) return CheckList(info, text, list);
  int32_t value = 0;
  if (ParseNumber(text, value) || ParseOption(info, text, value)) {
    Check c = CheckRaw(info, value);
    if (!c.ok) c.error = TakesNot(info, text);
    return c;
  }
  if (const ItemUnit* unit = UnitOf(info)) {
    switch (ParseReading(*unit, info, text.c_str(), value)) {
      case ReadingParse::OK: {
        Check c = CheckRaw(info, value);
        if (!c.ok) c.error = TakesNot(info, text);
        return c;
      }
      case ReadingParse::WRONG_UNIT:
        return Refused("value '" + text + "' is not in the unit of " + NameOf(info) + " (" + unit->symbol +
                       "); it takes " + AllowedValues(info));
      case ReadingParse::OUT_OF_RANGE: return Refused(TakesNot(info, text));
      case ReadingParse::NOT_A_READING: break;
    }
  }
  return Refused("malformed value '" + text + "': " + Named(info) + " takes " + AllowedValues(info) +
                 (info.options ? "" : ", as a decimal or 0x-prefixed hexadecimal number") +
                 (UnitOf(info) && !info.options ? std::string(" or a reading in ") + UnitOf(info)->symbol : ""));
}

bool ReadsBackWritten(const ITEM_INFO& info, uint32_t operation) {
  bool save = operation & ITEM_OP_SAVE, apply = operation & ITEM_OP_APPLY;
  Effect effect;
  if (!FindEffect(info.id, effect)) return true;
  switch (effect) {
    case Effect::STORED_ON_SAVE: return save;
    case Effect::ON_APPLY:
    case Effect::ON_APPLY_SAVE: return apply;
    case Effect::STAGED_SELECT:
    case Effect::STAGED_RATIO: return false;
    default: return true;
  }
}

bool EffectKnown(uint32_t id) {
  Effect effect;
  return FindEffect(id, effect);
}

std::string EffectOf(const ITEM_INFO& info, uint32_t operation) {
  bool save = operation & ITEM_OP_SAVE, apply = operation & ITEM_OP_APPLY;
  Effect effect;
  if (!FindEffect(info.id, effect)) return "written";
  switch (effect) {
    case Effect::STORED_ON_SAVE:
      return save ? "saved for the next start" : "nothing changed: the item writes its setting only with --save";
    case Effect::NOW: return "applied to the hardware now; not stored for the next start";
    case Effect::NOW_SAVE:
      return save ? "applied to the hardware now and saved for the next start"
                  : "applied to the hardware now; add --save to keep it for the next start";
    case Effect::ON_APPLY:
      return apply ? "applied to the hardware now; not stored for the next start"
                   : "nothing changed: add --apply to put it into effect now";
    case Effect::ON_APPLY_SAVE:
      if (apply && save) return "applied to the hardware now and saved for the next start";
      if (apply) return "applied to the hardware now; add --save to keep it for the next start";
      if (save) return "saved for the next start; add --apply to put it into effect now";
      return "nothing changed: add --apply to put it into effect now, --save to keep it for the next start";
    case Effect::STORED_AT_ONCE: return "saved for the next start (with or without --save)";
    case Effect::STAGED_SELECT: return "selects the core group of the ratio that follows (255: commit)";
    case Effect::STAGED_RATIO:
      return apply || save ? "staged for the selected core group; select 255 commits it" +
                                 std::string(apply ? " to the ratio registers now" : "") +
                                 (apply && save ? " and" : "") + (save ? " for the next start" : "")
                           : "nothing changed: add --apply or --save";
    case Effect::IGNORED: return "accepted, and nothing changed: the firmware owns this setting";
    case Effect::PROCESS_ONLY: return "held only for this process: the item keeps no store";
  }
  return "written";
}

}  // namespace kestrel_tool

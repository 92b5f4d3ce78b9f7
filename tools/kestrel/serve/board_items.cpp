#include "tools/kestrel/serve/board_items.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/kestrel/units.h"

#ifndef _WIN32
#include "win32/kernel32.h"
#endif

namespace kestrel_serve {

using kestrel_tool::ItemUnit;
using kestrel_tool::ReadingParse;
using kestrel_tool::SubSettingUnit;

namespace {

// Room for the longest list an item returns.
constexpr uint32_t LIST_BUFFER_SIZE = 256;

struct GroupName {
  uint32_t group;
  const char* name;
};
constexpr GroupName GROUP_NAMES[] = {
    {0x00, "Library"},
    {0x03, "CPU tuning"},
    {0x04, "Fans"},
    {0x06, "Sensors"},
    {0x09, "Tuning preset"},
    {0x0B, "Power management"},
    {0x0E, "Load line and phases"},
    {0x10, "Boot"},
    {0x11, "Watchdog"},
    {0x13, "Lighting"},
};

const char* GroupOf(uint32_t id) {
  for (const GroupName& g : GROUP_NAMES)
    if (g.group == ITEM_ID_GROUP(id)) return g.name;
  return "Other";
}

// A fan header as its items show it: the speed sensor, the firmware's control mode (0
// automatic, 1 the fixed drive mode), the drive mode in force (1 PWM, 2 DC; the CPU fan's item
// reports one less) and the fan table index its temperature sources are set by.
struct FanRow {
  const char* name;
  uint32_t speed, control, drive;
  int32_t driveBias;
  uint32_t fanIndex;
  bool sourcesSettable;  // the CPU fan's controller takes no source list
};
constexpr FanRow FAN_ROWS[] = {
    {"CPU Fan", 0x06040013, 0x04070010, 0x04060018, 1, 0, false},
    {"Chassis Fan 1", 0x06040073, 0x04070070, 0x04070078, 0, 1, true},
    {"Chassis Fan 2", 0x06040083, 0x04070060, 0x04070068, 0, 2, true},
};
constexpr const char* CONTROL_MODES[] = {"automatic", "fixed drive mode"};
constexpr uint32_t MULTI_SOURCE_SWITCH = 0x040D002B;
constexpr uint32_t MAX_SOURCES = 3;

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08" PRIX32, v);
  return text;
}

bool SameText(const std::string& a, const char* b) {
  if (!b || a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

const char* StatusName(int32_t status) {
  switch (status) {
    case ITEM_STATUS_DONE: return "done";
    case ITEM_STATUS_DONE | ITEM_STATUS_AT_DEFAULT: return "done, at default";
    case ITEM_STATUS_UNSUPPORTED: return "unsupported";
    case ITEM_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    case ITEM_STATUS_FAILED: return "failed";
    case ITEM_STATUS_INVALID: return "no result";
    default: return "unknown";
  }
}

bool IsList(const ITEM_INFO& info) {
  uint32_t count = 0;
  return kestrel_tool::SubSettingsOf(info, &count) != nullptr;
}

// Decimal, or hexadecimal with 0x; a leading zero is not octal.
bool ParseNumber(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const char* digits = (text[0] == '-' || text[0] == '+') ? text.c_str() + 1 : text.c_str();
  int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
  long long v = std::strtoll(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

int64_t Low(const ITEM_INFO& info) { return ITEM_MINIMUM_VALUE(info.minimum); }
int64_t High(const ITEM_INFO& info) { return Low(info) + int64_t(info.count ? info.count - 1 : 0) * info.step; }

std::string OptionList(const ITEM_INFO& info) {
  std::string out;
  for (uint32_t i = 0; i < info.count; ++i) out += std::string(i ? "|" : "") + (info.options[i] ? info.options[i] : "");
  return out;
}

// The values the descriptor allows: an option's index, a point of an indexed range, or a
// number within the range on its step. An item without a range takes any number.
bool InRange(const ITEM_INFO& info, const ItemUnit* unit, int32_t value, std::string& range) {
  if (info.count == 0) return true;
  if (info.options) {
    range = "one of the options: " + OptionList(info);
    return value >= 0 && uint32_t(value) < info.count && info.options[value] && *info.options[value];
  }
  if (unit && unit->indexed) {
    range = kestrel_tool::FormatReading(*unit, info, 0) + " to " +
            kestrel_tool::FormatReading(*unit, info, int32_t(info.count - 1));
    return value >= 0 && uint32_t(value) < info.count;
  }
  range = unit ? kestrel_tool::FormatReading(*unit, info, int32_t(Low(info))) + " to " +
                     kestrel_tool::FormatReading(*unit, info, int32_t(High(info)))
               : std::to_string(Low(info)) + " to " + std::to_string(High(info));
  if (info.step > 1) range += " in steps of " + std::to_string(info.step);
  return value >= Low(info) && value <= High(info) && (info.step <= 1 || (value - Low(info)) % info.step == 0);
}

Outcome Refused(int status, const std::string& message) { return {status, json{{"error", message}}}; }

const SubSettingUnit* SettingOf(const ITEM_INFO& info, uint32_t subId) {
  uint32_t count = 0;
  const SubSettingUnit* settings = kestrel_tool::SubSettingsOf(info, &count);
  for (uint32_t k = 0; k < count; ++k)
    if (settings[k].subId == subId) return &settings[k];
  return nullptr;
}

// The records of a list the item returned, up to its end word and within what it wrote.
std::vector<SUB_ITEM_INFO> ListOf(const ITEM_STATUS& s, const std::vector<uint8_t>& buffer) {
  std::vector<SUB_ITEM_INFO> list;
  size_t size = std::min<size_t>(s.bufferSize, buffer.size());
  for (size_t at = 0; at + sizeof(SUB_ITEM_INFO) <= size; at += sizeof(SUB_ITEM_INFO)) {
    SUB_ITEM_INFO sub;
    std::memcpy(&sub, buffer.data() + at, sizeof sub);
    if (sub.subId == SUB_ITEM_END) break;
    list.push_back(sub);
  }
  return list;
}

json SubSettingJson(const SubSettingUnit* setting, const SUB_ITEM_INFO& sub) {
  json out = {{"subId", sub.subId}, {"name", setting ? setting->name : nullptr}, {"value", sub.value}};
  if (!setting) return out;
  SUB_ITEM_INFO first = sub, last = sub;
  first.value = 0;
  last.value = int32_t(sub.count) - 1;
  out["text"] = kestrel_tool::FormatSubSetting(*setting, sub);
  out["count"] = sub.count;
  if (setting->unit) {
    out["unit"] = setting->unit->symbol;
    out["reading"] = std::strtod(kestrel_tool::FormatSubSettingNumber(*setting, sub).c_str(), nullptr);
    out["low"] = kestrel_tool::FormatSubSetting(*setting, first);
    out["high"] = kestrel_tool::FormatSubSetting(*setting, last);
    out["zeroMeansNone"] = setting->zeroMeansNone;
  }
  if (setting->options)
    out["options"] = std::vector<std::string>(setting->options, setting->options + setting->optionCount);
  return out;
}

}  // namespace

bool Succeeded(const ITEM_STATUS& s) { return (s.status & ~ITEM_STATUS_AT_DEFAULT) == ITEM_STATUS_DONE; }

BoardItems::BoardItems(const Registrar& registrar) : r_(registrar) {
  uint32_t n = r_.count();
  for (uint32_t i = 0; i < n; ++i) {
    Item item{i, {}};
    if (r_.describe(i, &item.info)) items_.push_back(item);
  }
}

const BoardItems::Item* BoardItems::Find(uint32_t id) const {
  for (const Item& item : items_)
    if (item.info.id == id) return &item;
  return nullptr;
}

// An identifier in hexadecimal, optionally 0x-prefixed, then a name in any case.
const BoardItems::Item* BoardItems::Resolve(const std::string& key) const {
  std::string digits = key.rfind("0x", 0) == 0 || key.rfind("0X", 0) == 0 ? key.substr(2) : key;
  if (!digits.empty() && digits.size() <= 8 && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
    if (const Item* item = Find(uint32_t(std::strtoul(digits.c_str(), nullptr, 16)))) return item;
  for (const Item& item : items_)
    if (SameText(key, item.info.name)) return &item;
  return nullptr;
}

// Natively the board's clock moves only when the library waits: it is moved on by the time
// that passed, so that the sensors change as they would on the hardware. Under Windows the
// clock is the real one.
void BoardItems::AdvanceClock() {
#ifndef _WIN32
  uint64_t now = uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  if (clockAt_ && now > clockAt_) Sleep(uint32_t(std::min<uint64_t>(now - clockAt_, 60000)));
  clockAt_ = now;
#endif
}

ITEM_STATUS BoardItems::Read(const Item& item, std::vector<SUB_ITEM_INFO>* list) {
  ITEM_STATUS s{};
  std::vector<uint8_t> buffer;
  if (IsList(item.info)) {
    buffer.assign(LIST_BUFFER_SIZE, 0);
    s.buffer = buffer.data();
    s.bufferSize = LIST_BUFFER_SIZE;
  }
  r_.get(item.index, &s);
  if (list) *list = Succeeded(s) && s.buffer ? ListOf(s, buffer) : std::vector<SUB_ITEM_INFO>();
  s.buffer = nullptr;
  return s;
}

json BoardItems::Describe(const Item& item) {
  const ITEM_INFO& info = item.info;
  const ItemUnit* unit = kestrel_tool::UnitOf(info);
  json out = {{"id", Hex8(info.id)},
              {"name", info.name ? json(info.name) : json(nullptr)},
              {"group", GroupOf(info.id)},
              {"readOnly", (info.flags & ITEM_FLAG_READ_ONLY) != 0},
              {"readout", (info.flags & ITEM_FLAG_READOUT) != 0}};
  if (unit) out["unit"] = unit->symbol;
  std::vector<SUB_ITEM_INFO> list;
  if (IsList(info)) {
    out["kind"] = "list";
  } else if (info.options) {
    out["kind"] = "options";
    json options = json::array();
    for (uint32_t i = 0; i < info.count; ++i)
      if (info.options[i] && *info.options[i]) options.push_back({{"value", i}, {"text", info.options[i]}});
    out["options"] = options;
  } else if (info.count) {
    out["kind"] = "range";
    std::string text;
    InRange(info, unit, 0, text);
    out["range"] = text;
    bool indexed = unit && unit->indexed;
    out["low"] = indexed ? 0 : Low(info);
    out["high"] = indexed ? int64_t(info.count - 1) : High(info);
    out["step"] = indexed ? 1 : info.step;
    if (unit) {
      out["lowReading"] =
          std::strtod(kestrel_tool::FormatNumber(*unit, info, int32_t(indexed ? 0 : Low(info))).c_str(), nullptr);
      out["highReading"] = std::strtod(
          kestrel_tool::FormatNumber(*unit, info, int32_t(indexed ? info.count - 1 : High(info))).c_str(), nullptr);
    }
  } else {
    out["kind"] = "number";
  }
  ITEM_STATUS s = Read(item, &list);
  out["status"] = s.status;
  out["statusText"] = StatusName(s.status);
  if (!Succeeded(s)) return out;
  out["value"] = s.value;
  if (info.options && s.value >= 0 && uint32_t(s.value) < info.count && info.options[s.value])
    out["option"] = info.options[s.value];
  if (unit) {
    out["reading"] = std::strtod(kestrel_tool::FormatNumber(*unit, info, s.value).c_str(), nullptr);
    out["text"] = kestrel_tool::FormatReading(*unit, info, s.value);
  }
  if (IsList(info)) {
    json subs = json::array();
    for (const SUB_ITEM_INFO& sub : list) subs.push_back(SubSettingJson(SettingOf(info, sub.subId), sub));
    out["subSettings"] = subs;
  }
  return out;
}

json BoardItems::List() {
  std::lock_guard<std::mutex> hold(lock_);
  AdvanceClock();
  json out = json::array();
  for (const Item& item : items_)
    if (item.info.name) out.push_back(Describe(item));
  return out;
}

Outcome BoardItems::Get(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  const Item* item = Resolve(key);
  if (!item) return Refused(404, "no item '" + key + "'");
  AdvanceClock();
  return {200, Describe(*item)};
}

// As the command line takes a value: a number, a reading in the item's unit, one of its
// options' texts; then within the item's range.
bool BoardItems::Check(const Item& item, const std::string& text, Write& write, std::string& error) const {
  const ITEM_INFO& info = item.info;
  std::string name = info.name ? info.name : Hex8(info.id);
  write = {&item, 0, ""};
  if (info.flags & (ITEM_FLAG_READ_ONLY | ITEM_FLAG_READOUT)) {
    error = name + " is read-only";
    return false;
  }
  if (IsList(info)) {
    if (text.find('=') == std::string::npos) {
      error = "malformed value '" + text + "' (settings of " + name +
              " as NAME=VALUE, comma-separated: offset=-50mV,target=1.25V,mode=override)";
      return false;
    }
    write.text = text;
    return true;
  }
  const ItemUnit* unit = kestrel_tool::UnitOf(info);
  int32_t value = 0;
  bool parsed = ParseNumber(text, value);
  if (!parsed && unit) {
    switch (kestrel_tool::ParseReading(*unit, info, text.c_str(), value)) {
      case ReadingParse::OK: parsed = true; break;
      case ReadingParse::WRONG_UNIT:
        error = "value '" + text + "' is not in the unit of " + name + " (" + unit->symbol + ")";
        return false;
      case ReadingParse::OUT_OF_RANGE: break;
      case ReadingParse::NOT_A_READING: break;
    }
  }
  for (uint32_t i = 0; !parsed && info.options && i < info.count; ++i)
    if (info.options[i] && *info.options[i] && SameText(text, info.options[i])) value = int32_t(i), parsed = true;
  if (!parsed) {
    error = info.options ? "malformed value '" + text + "' (a number or one of the options: " + OptionList(info) + ")"
                         : "malformed value '" + text + "' (a decimal or 0x-prefixed hexadecimal number" +
                               (unit ? std::string(", or a reading in ") + unit->symbol : std::string()) + ")";
    return false;
  }
  std::string range;
  if (!InRange(info, unit, value, range)) {
    error = "value '" + text + "' of " + name + " is out of range (" + range + ")";
    return false;
  }
  write.value = value;
  return true;
}

Outcome BoardItems::Apply(const Write& write, uint32_t operation) {
  const Item& item = *write.item;
  if (!write.text.empty()) return ApplyList(item, write.text, operation);
  ITEM_STATUS s{};
  s.value = write.value;
  s.operation = operation;
  r_.set(item.index, &s);
  if (!Succeeded(s))
    return Refused(422, "item " + Hex8(item.info.id) + " reported status " + std::to_string(s.status) + " (" +
                            StatusName(s.status) + ")");
  return {200, Describe(item)};
}

// The list is read first for the settings' ranges; the pairs named go to the item, which applies
// them at once.
Outcome BoardItems::ApplyList(const Item& item, const std::string& text, uint32_t operation) {
  std::vector<SUB_ITEM_INFO> list;
  ITEM_STATUS s = Read(item, &list);
  std::string name = item.info.name ? item.info.name : Hex8(item.info.id);
  if (!Succeeded(s)) return Refused(422, name + " reported status " + std::to_string(s.status) + " on reading");
  std::vector<uint32_t> pairs;
  for (size_t at = 0; at <= text.size();) {
    size_t comma = std::min(text.find(',', at), text.size());
    std::string assignment = text.substr(at, comma - at);
    at = comma + 1;
    size_t equals = assignment.find('=');
    if (equals == std::string::npos) return Refused(400, "malformed setting '" + assignment + "' (NAME=VALUE)");
    std::string setting = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    const SubSettingUnit* unit = kestrel_tool::FindSubSetting(item.info, setting.c_str());
    const SUB_ITEM_INFO* sub = nullptr;
    for (const SUB_ITEM_INFO& candidate : list)
      if (unit && candidate.subId == unit->subId) sub = &candidate;
    if (!sub) return Refused(400, "no setting '" + setting + "' of " + name + " (offset, target or mode)");
    int32_t raw = 0;
    switch (kestrel_tool::ParseSubSetting(*unit, *sub, value.c_str(), raw)) {
      case ReadingParse::OK: break;
      case ReadingParse::WRONG_UNIT:
        return Refused(400, "value '" + value + "' is not in the unit of " + setting + " (" + unit->unit->symbol + ")");
      case ReadingParse::OUT_OF_RANGE: {
        json shown = SubSettingJson(unit, *sub);
        return Refused(400, "value '" + value + "' of " + setting + " is out of range (" +
                                shown.value("low", std::string("0")) + " to " +
                                shown.value("high", std::to_string(sub->count - 1)) + ")");
      }
      case ReadingParse::NOT_A_READING: return Refused(400, "malformed value '" + value + "' of " + setting);
    }
    pairs.push_back(sub->subId);
    pairs.push_back(uint32_t(raw));
  }
  pairs.push_back(SUB_ITEM_END);
  ITEM_STATUS w{};
  w.operation = operation;
  w.buffer = pairs.data();
  w.bufferSize = uint32_t(pairs.size() * sizeof(uint32_t));
  r_.set(item.index, &w);
  w.buffer = nullptr;
  if (!Succeeded(w))
    return Refused(422, name + " reported status " + std::to_string(w.status) + " (" + StatusName(w.status) + ")");
  return {200, Describe(item)};
}

Outcome BoardItems::Set(const std::string& key, const std::string& value, uint32_t operation) {
  std::lock_guard<std::mutex> hold(lock_);
  const Item* item = Resolve(key);
  if (!item) return Refused(404, "no item '" + key + "'");
  Write write;
  std::string error;
  if (!Check(*item, value, write, error)) return Refused(400, error);
  return Apply(write, operation);
}

json BoardItems::Sample() {
  std::lock_guard<std::mutex> hold(lock_);
  AdvanceClock();
  json sensors = json::array();
  for (const Item& item : items_) {
    if (!(item.info.flags & ITEM_FLAG_READOUT) || !item.info.name) continue;
    const ItemUnit* unit = kestrel_tool::UnitOf(item.info);
    ITEM_STATUS s = Read(item);
    json sensor = {{"id", Hex8(item.info.id)}, {"name", item.info.name}, {"unit", unit ? unit->symbol : ""}};
    auto reading = [&](int64_t raw) {
      return unit ? std::strtod(kestrel_tool::FormatNumber(*unit, item.info, int32_t(raw)).c_str(), nullptr)
                  : double(raw);
    };
    bool indexed = unit && unit->indexed;
    if (item.info.count)
      sensor["low"] = reading(indexed ? 0 : Low(item.info)),
      sensor["high"] = reading(indexed ? item.info.count - 1 : High(item.info));
    if (Succeeded(s))
      sensor["reading"] = reading(s.value);
    else
      sensor["error"] = StatusName(s.status);
    sensors.push_back(sensor);
  }
  using namespace std::chrono;
  return {{"time", duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()}, {"sensors", sensors}};
}

json BoardItems::Fans() {
  std::lock_guard<std::mutex> hold(lock_);
  AdvanceClock();
  json sources = json::array();
  for (const Item& item : items_)
    if ((item.info.flags & ITEM_FLAG_READOUT) && ITEM_ID_TYPE(item.info.id) == 0x03 && item.info.name)
      sources.push_back({{"id", Hex8(item.info.id)}, {"name", item.info.name}});
  json fans = json::array();
  for (const FanRow& row : FAN_ROWS) {
    const Item* speed = Find(row.speed);
    const Item* control = Find(row.control);
    const Item* drive = Find(row.drive);
    if (!speed || !control || !drive) continue;
    json fan = {{"name", row.name}, {"fanIndex", row.fanIndex}, {"controlItem", Hex8(row.control)}};
    ITEM_STATUS s = Read(*speed);
    if (Succeeded(s)) fan["speed"] = s.value;
    s = Read(*control);
    if (Succeeded(s)) {
      fan["control"] = s.value;
      if (s.value >= 0 && uint32_t(s.value) < std::size(CONTROL_MODES)) fan["controlText"] = CONTROL_MODES[s.value];
    }
    s = Read(*drive);
    if (Succeeded(s)) {
      int32_t mode = s.value + row.driveBias;
      fan["drive"] = mode == 1 ? "PWM" : mode == 2 ? "DC" : "mode " + std::to_string(mode);
    }
    fan["controlOptions"] = {{{"value", 0}, {"text", CONTROL_MODES[0]}}, {{"value", 1}, {"text", CONTROL_MODES[1]}}};
    fan["sourcesSettable"] = row.sourcesSettable;
    if (const Item* sw = Find(MULTI_SOURCE_SWITCH); sw && row.sourcesSettable) {
      uint32_t words[16] = {};
      ITEM_STATUS q{};
      q.value = int32_t(row.fanIndex);
      q.buffer = words;
      q.bufferSize = sizeof words;
      r_.get(sw->index, &q);
      q.buffer = nullptr;
      json list = json::array();
      for (uint32_t i = 0; Succeeded(q) && i < std::min<uint32_t>(q.bufferSize / 4, 16) && words[i] != 0xFFFFFFFF;
           ++i) {
        const Item* source = Find(words[i]);
        list.push_back({{"id", Hex8(words[i])}, {"name", source && source->info.name ? source->info.name : ""}});
      }
      fan["sources"] = list;
    }
    fans.push_back(fan);
  }
  return {{"fans", fans}, {"temperatureSources", sources}};
}

Outcome BoardItems::SetFanSources(uint32_t fanIndex, const std::vector<std::string>& sources) {
  std::lock_guard<std::mutex> hold(lock_);
  const FanRow* row = nullptr;
  for (const FanRow& candidate : FAN_ROWS)
    if (candidate.fanIndex == fanIndex && candidate.sourcesSettable) row = &candidate;
  if (!row) return Refused(400, "fan " + std::to_string(fanIndex) + " takes no temperature sources (1 or 2)");
  if (sources.empty() || sources.size() > MAX_SOURCES)
    return Refused(400, "a fan takes one to three temperature sources");
  const Item* sw = Find(MULTI_SOURCE_SWITCH);
  if (!sw) return Refused(404, "the library has no temperature-source switch");
  std::vector<uint32_t> words = {fanIndex};
  for (const std::string& key : sources) {
    const Item* source = Resolve(key);
    if (!source || !(source->info.flags & ITEM_FLAG_READOUT) || ITEM_ID_TYPE(source->info.id) != 0x03)
      return Refused(400, "'" + key + "' is not a temperature sensor");
    words.push_back(source->info.id);
  }
  words.push_back(0xFFFFFFFF);
  ITEM_STATUS s{};
  s.buffer = words.data();
  s.bufferSize = uint32_t(words.size() * 4);
  r_.set(sw->index, &s);
  s.buffer = nullptr;
  if (!Succeeded(s)) return Refused(422, "the temperature-source switch reported status " + std::to_string(s.status));
  return {200, json{{"fanIndex", fanIndex}, {"sources", sources}}};
}

// Every item a person sets, as the command line would write it back: the raw value, or a list
// item's settings as raw numbers.
json BoardItems::ExportProfile() {
  std::lock_guard<std::mutex> hold(lock_);
  json entries = json::array();
  for (const Item& item : items_) {
    const ITEM_INFO& info = item.info;
    if (!info.name || (info.flags & (ITEM_FLAG_READ_ONLY | ITEM_FLAG_READOUT | ITEM_FLAG_INTERNAL))) continue;
    bool list = IsList(info);
    // Items without a range of the b27 kind answer, but take nothing back.
    if ((info.flags & ITEM_FLAG_B27) && !info.count && !list) continue;
    std::vector<SUB_ITEM_INFO> subs;
    ITEM_STATUS s = Read(item, &subs);
    if (!Succeeded(s)) continue;
    std::string value = std::to_string(s.value);
    if (list) {
      value.clear();
      for (const SUB_ITEM_INFO& sub : subs)
        if (const SubSettingUnit* setting = SettingOf(info, sub.subId))
          value += (value.empty() ? "" : ",") + std::string(setting->name) + "=" + std::to_string(sub.value);
    }
    entries.push_back({{"id", Hex8(info.id)}, {"name", info.name}, {"value", value}});
  }
  return {{"format", "kestrel-profile"}, {"version", 1}, {"items", entries}};
}

Outcome BoardItems::ImportProfile(const json& profile, uint32_t operation) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!profile.is_object() || !profile.contains("format") || profile["format"] != "kestrel-profile" ||
      !profile.contains("items") || !profile["items"].is_array())
    return Refused(400, "not a profile (an object with \"format\": \"kestrel-profile\" and an \"items\" array)");
  std::vector<Write> writes;
  for (const json& entry : profile["items"]) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() || !entry.contains("value"))
      return Refused(400, "a profile entry needs an \"id\" and a \"value\"");
    std::string key = entry["id"],
                value = entry["value"].is_string() ? entry["value"].get<std::string>() : entry["value"].dump();
    const Item* item = Resolve(key);
    if (!item) return Refused(400, "no item '" + key + "' on this board; nothing was written");
    Write write;
    std::string error;
    if (!Check(*item, value, write, error)) return Refused(400, error + "; nothing was written");
    writes.push_back(write);
  }
  json written = json::array();
  for (const Write& write : writes) {
    Outcome done = Apply(write, operation);
    if (done.status != 200) {
      done.body["written"] = written;
      return done;
    }
    written.push_back(Hex8(write.item->info.id));
  }
  return {200, json{{"written", written}}};
}

}  // namespace kestrel_serve

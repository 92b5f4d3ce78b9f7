#include "tools/kestrel/serve/board_items.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>

#include "tools/kestrel/checks.h"
#include "tools/kestrel/items_view.h"
#include "tools/kestrel/profile.h"
#include "tools/kestrel/units.h"

#ifndef _WIN32
#include "win32/kernel32.h"
#endif

namespace kestrel_serve {

using kestrel_tool::Check;
using kestrel_tool::Hex8;
using kestrel_tool::ItemUnit;
using kestrel_tool::Reading;
using kestrel_tool::StatusName;
using kestrel_tool::SubSettingUnit;
using kestrel_tool::Succeeded;

namespace {

// A fan header as its items show it: the speed sensor, the firmware's control mode (0 the
// detected drive type, 1 PWM, 2 DC), the drive mode in force (1 PWM, 2 DC; the CPU fan's item
// reports one less) and the fan table index its temperature sources are set by.
struct FanRow {
  const char* name;
  uint32_t speed, control, drive;
  // Added to the raw drive reading to bring the rows to one scale: the CPU fan's 0 becomes 1, PWM.
  int32_t driveBias;
  uint32_t fanIndex;
  bool sourcesSettable;  // the CPU fan's controller takes no source list
};
constexpr FanRow FAN_ROWS[] = {
    {"CPU Fan", 0x06040013, 0x04070010, 0x04060018, 1, 0, false},
    {"SYS Fan", 0x06040073, 0x04070070, 0x04070078, 0, 1, true},
    {"AUX1 Fan", 0x06040083, 0x04070060, 0x04070068, 0, 2, true},
};
// Read with a fan table index in the value; written with a word list that begins with that index.
constexpr uint32_t MULTI_SOURCE_SWITCH = 0x040D002B;
// The refusal text in SetFanSources spells this limit out as "three", so the two must change
// together.
constexpr uint32_t MAX_SOURCES = 3;

// A raw value as a number in the item's unit, for the charts and editors.
double ReadingOf(const ItemUnit* unit, const ITEM_INFO& info, int64_t raw) {
  // Goes through the formatted text and back, so the number has the same rounding as the digits
  // shown. Where there is a unit, raw must fit 32 bits; without one it passes through as it is.
  return unit ? std::strtod(kestrel_tool::FormatNumber(*unit, info, int32_t(raw)).c_str(), nullptr) : double(raw);
}

// Gives null for a subId the item's table does not list; SubSettingJson accepts that.
const SubSettingUnit* SettingOf(const ITEM_INFO& info, uint32_t subId) {
  uint32_t count = 0;
  const SubSettingUnit* settings = kestrel_tool::SubSettingsOf(info, &count);
  for (uint32_t k = 0; k < count; ++k)
    if (settings[k].subId == subId) return &settings[k];
  return nullptr;
}

json SubSettingJson(const SubSettingUnit* setting, const SUB_ITEM_INFO& sub) {
  json out = {{"subId", sub.subId}, {"name", setting ? setting->name : nullptr}, {"value", sub.value}};
  // A setting missing from the table still shows its subId and raw value, with a null name.
  if (!setting) return out;
  // Copies of the record with the lowest and highest index let the same formatter word the limits:
  // a count of 950 gives 0 and 949.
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
  // Each option becomes a std::string, so none of the table's pointers may be null.
  if (setting->options)
    out["options"] = std::vector<std::string>(setting->options, setting->options + setting->optionCount);
  return out;
}

}  // namespace

Outcome Refused(int status, const std::string& message) { return {status, json{{"error", message}}}; }

BoardItems::BoardItems(const kestrel_tool::Registrar& registrar) : r_(registrar), items_(kestrel_tool::Describe(r_)) {
  for (const Item& item : items_) descriptors_.push_back(Descriptor(item));
}

// Natively the board's clock moves only when the library waits: it is moved on by the time
// that passed, so that the sensors change as they would on the hardware. Under Windows the
// clock is the real one.
void BoardItems::AdvanceClock() {
#ifndef _WIN32
  // The steady clock is used because a change of the system time must not move the board.
  uint64_t now = uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  // While clockAt_ is 0 there is nothing to measure from, so the time is only noted. One step is
  // at most a minute: after ten idle minutes the board moves on 60000 ms and the other nine are
  // dropped.
  if (clockAt_ && now > clockAt_) Sleep(uint32_t(std::min<uint64_t>(now - clockAt_, 60000)));
  clockAt_ = now;
#endif
}

// What an item's descriptor says of it: its name, kind, options or range and unit, which never
// change while the library is loaded.
json BoardItems::Descriptor(const Item& item) {
  const ITEM_INFO& info = item.info;
  const ItemUnit* unit = kestrel_tool::UnitOf(info);
  json out = {{"id", Hex8(info.id)},
              {"name", kestrel_tool::NameOf(info)},
              {"group", kestrel_tool::GroupOf(info.id)},
              {"readOnly", (info.flags & ITEM_FLAG_READ_ONLY) != 0},
              {"readout", (info.flags & ITEM_FLAG_READOUT) != 0}};
  std::string notWritable = kestrel_tool::NotWritable(info);
  if (!notWritable.empty()) out["notWritable"] = notWritable;
  if (unit) out["unit"] = unit->symbol;
  kestrel_tool::RawRange range = kestrel_tool::RangeOf(info);
  if (kestrel_tool::IsList(info)) {
    out["kind"] = "list";
  } else if (std::vector<kestrel_tool::NamedValue> named = kestrel_tool::NamedValues(info); !named.empty()) {
    out["kind"] = "options";
    json options = json::array();
    for (const kestrel_tool::NamedValue& n : named) options.push_back({{"value", n.value}, {"text", n.name}});
    out["options"] = options;
  } else if (range.known) {
    out["kind"] = "range";
    out["range"] = kestrel_tool::AllowedValues(info);
    out["low"] = range.first;
    out["high"] = range.last;
    out["step"] = range.step;
    if (unit)
      out["lowReading"] = ReadingOf(unit, info, range.first), out["highReading"] = ReadingOf(unit, info, range.last);
  } else {
    out["kind"] = "number";
  }
  return out;
}

// The descriptor, then the value as read.
json BoardItems::Describe(const Item& item, const Reading& now) const {
  const ITEM_INFO& info = item.info;
  const ItemUnit* unit = kestrel_tool::UnitOf(info);
  json out = descriptors_[size_t(&item - items_.data())];
  const ITEM_STATUS& s = now.status;
  // What each of the page's buttons would do: a setting stored only when saved offers no
  // "Apply now", an item that keeps nothing for the next start no "Save".
  out["applies"] = kestrel_tool::EffectOf(info, ITEM_OP_APPLY).rfind("nothing changed", 0) != 0;
  out["saves"] = kestrel_tool::EffectOf(info, ITEM_OP_SAVE).find("saved") != std::string::npos;
  out["status"] = s.status;
  out["statusText"] = StatusName(s.status);
  if (!Succeeded(s)) return out;
  if (!now.reported) {
    out["reason"] = kestrel_tool::NO_READING;
    return out;
  }
  out["value"] = s.value;
  if (const char* option = kestrel_tool::OptionText(info, s.value)) out["option"] = option;
  if (unit) {
    out["reading"] = ReadingOf(unit, info, s.value);
    out["text"] = kestrel_tool::FormatReading(*unit, info, s.value);
  }
  if (kestrel_tool::IsList(info)) {
    json subs = json::array();
    for (const SUB_ITEM_INFO& sub : now.list) subs.push_back(SubSettingJson(SettingOf(info, sub.subId), sub));
    out["subSettings"] = subs;
  }
  return out;
}

// Only the reads are made under the lock; the answer is made of them after it. A read that began
// after this request came is as fresh as one of its own (every change that ended before it came
// is in it), so the request takes it when it finds one.
json BoardItems::List() {
  uint64_t request = ++listRequests_;
  std::vector<std::pair<const Item*, Reading>> read;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (lastList_.answersUpTo < request) {
      lastList_.answersUpTo = listRequests_;
      lastList_.readings.clear();
      AdvanceClock();
      for (const Item& item : items_)
        if (item.info.name) lastList_.readings.emplace_back(&item, kestrel_tool::Read(r_, item));
    }
    read = lastList_.readings;
  }
  json out = json::array();
  for (const auto& [item, reading] : read) out.push_back(Describe(*item, reading));
  return out;
}

Outcome BoardItems::Get(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  kestrel_tool::Lookup found = kestrel_tool::FindItem(items_, key);
  if (!found.item) return Refused(404, found.error);
  AdvanceClock();
  return {200, Describe(*found.item, kestrel_tool::Read(r_, *found.item))};
}

Outcome BoardItems::Written(const Item& item, const ITEM_STATUS& s, uint32_t operation) {
  if (!Succeeded(s))
    return Refused(422, kestrel_tool::NameOf(item.info) + " reported status " + std::to_string(s.status) + " (" +
                            StatusName(s.status) + ")");
  json after = Describe(item, kestrel_tool::Read(r_, item));
  after["effect"] = kestrel_tool::EffectOf(item.info, operation);
  return {200, after};
}

Outcome BoardItems::Set(const std::string& key, const std::string& value, uint32_t operation) {
  std::lock_guard<std::mutex> hold(lock_);
  kestrel_tool::Lookup found = kestrel_tool::FindItem(items_, key);
  if (!found.item) return Refused(404, found.error);
  const Item& item = *found.item;
  // A list item's settings are checked against the ranges it reports now.
  std::vector<SUB_ITEM_INFO> list;
  if (kestrel_tool::IsList(item.info)) {
    Reading now = kestrel_tool::Read(r_, item);
    if (!Succeeded(now.status))
      return Refused(422, kestrel_tool::NameOf(item.info) +
                              " cannot be read: " + kestrel_tool::FailureReason(item.info, now.status.status));
    list = now.list;
  }
  Check check = kestrel_tool::CheckText(item.info, value, list);
  if (!check.ok) return Refused(400, check.error);
  ITEM_STATUS s = kestrel_tool::IsList(item.info) ? kestrel_tool::WriteList(r_, item, check.pairs, operation)
                                                  : kestrel_tool::Write(r_, item, check.value, operation);
  Outcome out = Written(item, s, operation);
  // As kestrel set does: a write the item does not keep is a failure, named with what it holds.
  bool differs = out.status == 200 && !kestrel_tool::IsList(item.info) && !kestrel_tool::Staged(item.info.id) &&
                 kestrel_tool::ReadsBackWritten(item.info, operation) && out.body.contains("value") &&
                 out.body["value"] != check.value;
  if (differs) {
    std::string now = out.body.contains("option") ? out.body["option"].get<std::string>() : out.body["value"].dump();
    return Refused(422,
                   kestrel_tool::NameOf(item.info) + " reads back " + now + " after the write, not what was asked");
  }
  return out;
}

json BoardItems::Sample() {
  std::lock_guard<std::mutex> hold(lock_);
  AdvanceClock();
  json sensors = json::array();
  for (const Item& item : items_) {
    // The monitor's readings; a readout of another kind (the default core ratio) is a setting.
    if (kestrel_tool::KindOf(item.info) == kestrel_tool::SensorKind::OTHER || !item.info.name) continue;
    const ItemUnit* unit = kestrel_tool::UnitOf(item.info);
    ITEM_STATUS s = kestrel_tool::Read(r_, item).status;
    json sensor = {{"id", Hex8(item.info.id)}, {"name", item.info.name}, {"unit", unit ? unit->symbol : ""}};
    // The limits kestrel watch shows; the alarm follows its rule, with what it saw before.
    kestrel_tool::Limits limits = kestrel_tool::LimitsOf(item.info);
    if (limits.known)
      sensor["low"] = ReadingOf(unit, item.info, limits.low), sensor["high"] = ReadingOf(unit, item.info, limits.high);
    sensor["limits"] = kestrel_tool::AlarmLimitsText(item.info);
    if (Succeeded(s)) {
      kestrel_tool::AlarmMemory& memory = alarms_[item.info.id];
      sensor["reading"] = ReadingOf(unit, item.info, s.value);
      sensor["alarm"] = kestrel_tool::SensorAlarm(item.info, s.value, memory);
      if (kestrel_tool::EmptyFanHeader(item.info, s.value, memory)) sensor["fan"] = "none";
    } else {
      sensor["error"] = kestrel_tool::FailureReason(item.info, s.status);
    }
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
    const Item* speed = kestrel_tool::FindById(items_, row.speed);
    const Item* control = kestrel_tool::FindById(items_, row.control);
    const Item* drive = kestrel_tool::FindById(items_, row.drive);
    if (!speed || !control || !drive) continue;
    // Named as its control item is; the speed sensor of its header may have a name of its own.
    json fan = {{"name", row.name},
                {"speedName", kestrel_tool::NameOf(speed->info)},
                {"fanIndex", row.fanIndex},
                {"controlItem", Hex8(row.control)}};
    ITEM_STATUS s = kestrel_tool::Read(r_, *speed).status;
    if (Succeeded(s)) fan["speed"] = s.value;
    s = kestrel_tool::Read(r_, *control).status;
    if (Succeeded(s)) {
      fan["control"] = s.value;
      if (const char* text = kestrel_tool::OptionText(control->info, s.value)) fan["controlText"] = text;
    }
    s = kestrel_tool::Read(r_, *drive).status;
    if (Succeeded(s)) {
      int32_t mode = s.value + row.driveBias;
      fan["drive"] = mode == 1 ? "PWM" : mode == 2 ? "DC" : "mode " + std::to_string(mode);
    }
    // The modes the control item takes, as kestrel set checks them.
    json modes = json::array();
    for (const kestrel_tool::NamedValue& n : kestrel_tool::NamedValues(control->info))
      modes.push_back({{"value", n.value}, {"text", n.name}});
    fan["controlOptions"] = modes;
    fan["sourcesSettable"] = row.sourcesSettable;
    const Item* sw = kestrel_tool::FindById(items_, MULTI_SOURCE_SWITCH);
    if (sw && row.sourcesSettable) {
      // The switch answers the list of the fan table index given in the value.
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
        const Item* source = kestrel_tool::FindById(items_, words[i]);
        list.push_back({{"id", Hex8(words[i])}, {"name", source ? kestrel_tool::NameOf(source->info) : ""}});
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
  // The CPU fan's index 0 finds no row, because its row does not take sources.
  for (const FanRow& candidate : FAN_ROWS)
    if (candidate.fanIndex == fanIndex && candidate.sourcesSettable) row = &candidate;
  if (!row) return Refused(400, "fan " + std::to_string(fanIndex) + " takes no temperature sources (1 or 2)");
  if (sources.empty() || sources.size() > MAX_SOURCES)
    return Refused(400, "a fan takes one to three temperature sources");
  const Item* sw = kestrel_tool::FindById(items_, MULTI_SOURCE_SWITCH);
  if (!sw) return Refused(404, "the library has no temperature-source switch");
  // The finished list is the fan index, the source ids and the end word: fan 2 with two sensors
  // makes four words, 16 bytes.
  std::vector<uint32_t> words = {fanIndex};
  for (const std::string& key : sources) {
    const Item* source = kestrel_tool::FindItem(items_, key).item;
    // One wrong key refuses the whole request; the write comes only after all keys have passed.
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
  // Echoes the keys as they were given; the switch is not read again.
  return {200, json{{"fanIndex", fanIndex}, {"sources", sources}}};
}

std::string BoardItems::ExportProfile() {
  std::lock_guard<std::mutex> hold(lock_);
  // The namespace is needed: a plain ExportProfile would name this method itself.
  return kestrel_tool::ExportProfile(r_, items_).dump(2) + "\n";
}

Outcome BoardItems::ImportProfile(const std::string& text, uint32_t operation) {
  std::lock_guard<std::mutex> hold(lock_);
  // With exceptions off, bad JSON comes back as a discarded value. The ordered type keeps a list
  // item's settings in the order of the text, which is also the order of their pairs.
  nlohmann::ordered_json profile = nlohmann::ordered_json::parse(text, nullptr, false);
  if (profile.is_discarded()) return Refused(400, "the profile is not JSON");
  kestrel_tool::ProfilePlan plan = kestrel_tool::PlanProfile(r_, items_, profile);
  // A single error refuses the whole profile before the first write. The messages go out both
  // joined and as an array.
  if (!plan.errors.empty()) {
    std::string all;
    for (const std::string& e : plan.errors) all += (all.empty() ? "" : "; ") + e;
    return {400, json{{"error", all + "; nothing was written"}, {"errors", plan.errors}}};
  }
  json written = json::array();
  // Writes follow the plan's order and stop at the first failure. Earlier writes are not undone,
  // so the failed answer lists them under "written".
  for (const kestrel_tool::ProfileChange& change : plan.changes) {
    const Item& item = *change.item;
    ITEM_STATUS s = kestrel_tool::IsList(item.info) ? kestrel_tool::WriteList(r_, item, change.pairs, operation)
                                                    : kestrel_tool::Write(r_, item, change.value, operation);
    if (!Succeeded(s)) {
      // With a failed status Written only builds the refusal and does not read the item, so its
      // body is an object that can take one more field.
      Outcome failed = Written(item, s, operation);
      failed.body["written"] = written;
      return failed;
    }
    // Both texts come from the plan, made before the first write; unlike Set, nothing is read back
    // here.
    written.push_back({{"id", Hex8(item.info.id)},
                       {"name", kestrel_tool::NameOf(item.info)},
                       {"from", change.now},
                       {"to", change.wanted}});
  }
  return {200, json{{"written", written}}};
}

}  // namespace kestrel_serve

/*
 * Turns the board's current settings into JSON, and compares such JSON with the board to plan the
 * writes that would restore them. ExportProfile reads the items that can be written; PlanProfile
 * matches entries to catalogue items by id, then reads the matched items and keeps those that
 * differ. Problems are collected rather than thrown and most do not stop the checks, so a plan can
 * hold errors and changes together: a caller must look at the errors before writing.
 */
#include "tools/kestrel/profile.h"

#include <cstdlib>
#include <map>

#include "identity/board_identity.h"
#include "tools/kestrel/items_view.h"
#include "tools/kestrel/units.h"

namespace kestrel_tool {
namespace {

constexpr const char* PROFILE_KIND = "kestrel";
constexpr int PROFILE_VERSION = 1;

// A field of the profile as text; empty when it is missing or not text (a profile is outside
// input: a field of another type must not stop the tool).
std::string Text(const nlohmann::ordered_json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return "";
  return j[key].get<std::string>();
}

std::string Named(const Item& item) { return Hex8(item.info.id) + " (" + NameOf(item.info) + ")"; }

// A profile's value is what TextValue shows for the board's.
std::string WantedText(const Item& item, const Reading& now, int32_t value, const std::vector<uint32_t>& pairs) {
  // Starting from a copy of the reading keeps the settings that the pairs do not name at their
  // present values in the text.
  Reading wanted = now;
  wanted.status.status = ITEM_STATUS_DONE;
  wanted.status.value = value;
  // Pairs lie flat as subId, value, subId, value, so {5, 949} gives setting 5 the value 949. A
  // plain item passes no pairs and skips the loop.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    for (SUB_ITEM_INFO& sub : wanted.list)
      if (sub.subId == pairs[i]) sub.value = int32_t(pairs[i + 1]);
  return TextValue(item.info, wanted);
}

// A list item's settings from the profile, each within the range the board reports for it.
bool SettingPairs(const Item& item, const Reading& now, const nlohmann::ordered_json& value,
                  std::vector<uint32_t>& pairs, std::string& error) {
  // The comma operator stores the message first; the function then returns the false after it.
  if (!value.is_object()) return error = Named(item) + ": the value is not its settings by name", false;
  for (const auto& [name, setting] : value.items()) {
    const SubSettingUnit* unit = FindSubSetting(item.info, name.c_str());
    const SUB_ITEM_INFO* sub = nullptr;
    // An unknown name leaves unit null and a setting absent from the reading matches nothing; both
    // end in the same error below.
    for (const SUB_ITEM_INFO& candidate : now.list)
      if (unit && candidate.subId == unit->subId) sub = &candidate;
    if (!sub) return error = Named(item) + " has no setting '" + name + "'", false;
    // The type is tested first because get throws on text. With a count of 4, values 0 to 3 pass
    // and 4 is refused.
    if (!setting.is_number_integer() || setting.get<int64_t>() < 0 || setting.get<int64_t>() >= int64_t(sub->count))
      return error = Named(item) + ": " + name + " takes 0.." + std::to_string(int64_t(sub->count) - 1) + ", not " +
                     Dump(setting),
             false;
    pairs.push_back(sub->subId);
    pairs.push_back(setting.get<uint32_t>());
  }
  return true;
}

}  // namespace

nlohmann::ordered_json ExportProfile(const Registrar& r, const std::vector<Item>& items) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const Item& item : items) {
    // PlanProfile refuses these same items, so exporting one would make the profile unusable on
    // its own board.
    if (!NotWritable(item.info).empty() || Staged(item.info.id)) continue;
    Reading now = Read(r, item);
    if (!HasValue(now)) continue;
    // Only the id selects the item on the way back; the name serves error messages, and the
    // reading is for people and is not read again.
    nlohmann::ordered_json entry = {{"id", Hex8(item.info.id)}, {"name", NameOf(item.info)}};
    if (IsList(item.info)) {
      entry["value"] = ListValues(item.info, now.list);
      entry["reading"] = TextValue(item.info, now);
    } else {
      entry["value"] = now.status.value;
      std::string meaning = Meaning(item.info, now.status.value);
      entry["reading"] = meaning.empty() ? std::to_string(now.status.value) : meaning;
    }
    entries.push_back(entry);
  }
  return {{"profile", PROFILE_KIND},
          {"version", PROFILE_VERSION},
          {"board", board_identity::MODEL_NAME},
          {"items", entries}};
}

ProfilePlan PlanProfile(const Registrar& r, const std::vector<Item>& items, const nlohmann::ordered_json& profile) {
  ProfilePlan plan;
  // Nothing further can be checked without an items array, so this error alone returns at once.
  if (Text(profile, "profile") != PROFILE_KIND || !profile.contains("items") || !profile["items"].is_array()) {
    plan.errors.push_back("not a kestrel profile (kestrel export writes one)");
    return plan;
  }
  // A missing version becomes null, which fails the integer test below and appears in the message.
  nlohmann::ordered_json version = profile.contains("version") ? profile["version"] : nlohmann::ordered_json();
  if (!version.is_number_integer() || version.get<int64_t>() != PROFILE_VERSION)
    plan.errors.push_back("profile version " + Dump(version) + ", this tool reads version " +
                          std::to_string(PROFILE_VERSION));
  std::string board = Text(profile, "board");
  if (board != board_identity::MODEL_NAME)
    plan.errors.push_back("the profile is of board '" + board + "', this board is '" + board_identity::MODEL_NAME +
                          "'");

  // The profile's entries by the items they name; every entry is checked before any is used.
  std::map<uint32_t, const nlohmann::ordered_json*> wanted;
  std::string unknown, fixed;
  for (const nlohmann::ordered_json& entry : profile["items"]) {
    std::string id = Text(entry, "id");
    char* end = nullptr;
    uint32_t number = uint32_t(std::strtoul(id.c_str(), &end, 16));
    // The whole id must be hexadecimal: parsing "1008000G" stops at the G, so *end is not zero and
    // the entry counts as unknown.
    const Item* item = id.empty() || *end ? nullptr : FindById(items, number);
    if (!item) {
      std::string name = Text(entry, "name");
      unknown +=
          (unknown.empty() ? "" : ", ") + (id.empty() ? Dump(entry) : id) + (name.empty() ? "" : " (" + name + ")");
      continue;
    }
    std::string why = Staged(item->info.id) ? "set only in its sequence (kestrel set --help)" : NotWritable(item->info);
    if (!why.empty()) {
      fixed += (fixed.empty() ? "" : ", ") + Named(*item) + " is " + why;
      continue;
    }
    // Without this test the later entry would silently replace the earlier one in the map.
    if (wanted.count(item->info.id)) {
      plan.errors.push_back(Named(*item) + " is in the profile twice");
      continue;
    }
    if (!entry.contains("value")) {
      plan.errors.push_back(Named(*item) + " has no value in the profile");
      continue;
    }
    // The map points into the caller's profile, which must stay unchanged until the second pass is
    // done.
    wanted[item->info.id] = &entry;
  }
  if (!unknown.empty()) plan.errors.push_back("items this board does not have: " + unknown);
  if (!fixed.empty()) plan.errors.push_back("items that take no value: " + fixed);

  // Walking the items instead of the map, which is sorted by id, gives the changes the catalogue's
  // order.
  for (const Item& item : items) {
    auto found = wanted.find(item.info.id);
    if (found == wanted.end()) continue;
    const nlohmann::ordered_json& value = (*found->second)["value"];
    Reading now = Read(r, item);
    if (!Succeeded(now.status)) {
      plan.errors.push_back(Named(item) + " cannot be read: " + FailureReason(item.info, now.status.status));
      continue;
    }
    // The change keeps a pointer into items, so that vector must outlive the plan and not be
    // resized.
    ProfileChange change{&item, TextValue(item.info, now), "", 0, {}};
    std::string error;
    if (IsList(item.info)) {
      if (!SettingPairs(item, now, value, change.pairs, error)) {
        plan.errors.push_back(error);
        continue;
      }
      if (!ListDiffers(now, change.pairs)) continue;
    } else {
      // The range is tested before narrowing to 32 bits, where 4294967297 would turn into 1 and
      // could pass as a valid value.
      Check check = value.is_number_integer() && value.get<int64_t>() >= INT32_MIN && value.get<int64_t>() <= INT32_MAX
                        ? CheckRaw(item.info, value.get<int32_t>())
                        : Check{false, 0, {}, Named(item) + ": the value " + Dump(value) + " is not a number"};
      if (!check.ok) {
        plan.errors.push_back(check.error);
        continue;
      }
      // Equality counts only for a reported value; otherwise the change is planned even when the
      // numbers match.
      if (now.reported && check.value == now.status.value) continue;
      change.value = check.value;
    }
    change.wanted = WantedText(item, now, change.value, change.pairs);
    plan.changes.push_back(change);
  }
  return plan;
}

}  // namespace kestrel_tool

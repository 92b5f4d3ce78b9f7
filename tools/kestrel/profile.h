#pragma once
// Profiles: the values of every item a person can set, written to a file and put back later on
// the same board. A profile is JSON:
//   {"profile": "kestrel", "version": 1, "board": "KESTREL-K7-PRO",
//    "items": [{"id": "10080003", "name": "Fast Boot", "value": 1, "reading": "Auto"}, ...]}
// with a list item's value as its settings by name ({"offset": 949, "target": 0, "mode": 1}).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/kestrel/checks.h"
#include "tools/kestrel/registrar.h"

namespace kestrel_tool {

// Every writable item that reads, in the catalogue's order.
nlohmann::ordered_json ExportProfile(const Registrar& r, const std::vector<Item>& items);

// One item whose value in the profile differs from the board's.
struct ProfileChange {
  const Item* item;
  std::string now, wanted;      // as TextValue shows them
  int32_t value = 0;            // the profile's raw value
  std::vector<uint32_t> pairs;  // a list item's (subId, value) pairs
};

struct ProfilePlan {
  std::vector<ProfileChange> changes;  // in the catalogue's order
  std::vector<std::string> errors;     // the profile is refused when any
};

// Reads the profile against the board: it must be this board's, name only items the library
// registered and that take values, and hold values those items take. Nothing is written.
ProfilePlan PlanProfile(const Registrar& r, const std::vector<Item>& items, const nlohmann::ordered_json& profile);

}  // namespace kestrel_tool

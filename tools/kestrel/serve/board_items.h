#pragma once
// The item library as the dashboard uses it: descriptions, values with their units, checked
// writes, sensor samples, the fans and profiles, as JSON. The library serves one call at a time,
// so every call goes through one lock.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestrel/items/item_records.h"
#include "tools/kestrel/serve/serve.h"

namespace kestrel_serve {

using nlohmann::json;

// What an operation answers: an HTTP status and its JSON body ({"error": ...} on refusal).
struct Outcome {
  int status;
  json body;
};

class BoardItems {
 public:
  explicit BoardItems(const Registrar& registrar);

  json List();
  Outcome Get(const std::string& key);
  // VALUE as the command line takes it: a number, a reading with its unit, an option's text or,
  // for a list item, SETTING=VALUE pairs; checked against the item's range before it is written.
  Outcome Set(const std::string& key, const std::string& value, uint32_t operation);
  json Sample();
  json Fans();
  // The fan's temperature sources: item identifiers or names of temperature sensors.
  Outcome SetFanSources(uint32_t fanIndex, const std::vector<std::string>& sources);
  json ExportProfile();
  // Every entry is checked before the first write; writing stops at the first item that fails.
  Outcome ImportProfile(const json& profile, uint32_t operation);

  // The lock every library call is made under, for the update library too: both drive one board.
  std::mutex& Lock() { return lock_; }

 private:
  struct Item {
    uint32_t index;
    ITEM_INFO info;
  };
  struct Write {
    const Item* item;
    int32_t value;
    std::string text;  // a list item's settings, parsed against the ranges it reports
  };

  const Item* Resolve(const std::string& key) const;
  const Item* Find(uint32_t id) const;
  ITEM_STATUS Read(const Item& item, std::vector<SUB_ITEM_INFO>* list = nullptr);
  json Describe(const Item& item);
  bool Check(const Item& item, const std::string& text, Write& write, std::string& error) const;
  Outcome Apply(const Write& write, uint32_t operation);
  Outcome ApplyList(const Item& item, const std::string& text, uint32_t operation);
  void AdvanceClock();

  Registrar r_;
  std::vector<Item> items_;
  std::mutex lock_;
  uint64_t clockAt_ = 0;
};

bool Succeeded(const ITEM_STATUS& s);

}  // namespace kestrel_serve

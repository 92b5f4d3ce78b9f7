#pragma once
// The item library as the dashboard uses it: descriptions, values with their units, checked
// writes, sensor samples, the fans and profiles, as JSON. The library serves one call at a time,
// so every call goes through one lock.
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/kestrel/alarm.h"
#include "tools/kestrel/registrar.h"

namespace kestrel_serve {

using kestrel_tool::Item;
using nlohmann::json;

// What an operation answers: an HTTP status and its JSON body ({"error": ...} on refusal).
struct Outcome {
  int status;
  json body;
};
// A refusal: STATUS and {"error": MESSAGE}.
Outcome Refused(int status, const std::string& message);

class BoardItems {
 public:
  explicit BoardItems(const kestrel_tool::Registrar& registrar);

  // Every named item as read. Requests that waited for the board while a read of the whole list
  // began after they came take that read's values rather than reading the board once more: a
  // page polled by several clients costs the board one read at a time, not one for each.
  json List();
  // How many list requests came so far.
  uint64_t ListRequests() const { return listRequests_; }
  Outcome Get(const std::string& key);
  // VALUE as the command line takes it: a number, a reading with its unit, an option's text or,
  // for a list item, SETTING=VALUE pairs; checked as kestrel set checks it before it is written.
  Outcome Set(const std::string& key, const std::string& value, uint32_t operation);
  json Sample();
  json Fans();
  // The fan's temperature sources: item identifiers or names of temperature sensors.
  Outcome SetFanSources(uint32_t fanIndex, const std::vector<std::string>& sources);
  // The profile kestrel export writes and kestrel import reads.
  std::string ExportProfile();
  // Every entry is checked before the first write; only what differs is written, in the
  // catalogue's order, up to the first item that fails.
  Outcome ImportProfile(const std::string& text, uint32_t operation);

  // The lock every library call is made under, for the update library too: both drive one board.
  std::mutex& Lock() { return lock_; }
  // For readers that call the library through the tool's own functions (the metrics), under Lock().
  const kestrel_tool::Registrar& Library() const { return r_; }
  const std::vector<Item>& Items() const { return items_; }
  void AdvanceClock();

 private:
  static json Descriptor(const Item& item);
  json Describe(const Item& item, const kestrel_tool::Reading& now) const;
  Outcome Written(const Item& item, const ITEM_STATUS& s, uint32_t operation);

  // The last read of the whole list, and the requests it answers: every one numbered up to
  // `answersUpTo` came before it began.
  struct ListRead {
    uint64_t answersUpTo = 0;
    std::vector<std::pair<const Item*, kestrel_tool::Reading>> readings;
  };

  kestrel_tool::Registrar r_;
  std::vector<Item> items_;
  std::vector<json> descriptors_;  // one for each item, in the same order
  std::mutex lock_;
  std::atomic<uint64_t> listRequests_{0};
  ListRead lastList_;                                     // under lock_
  std::map<uint32_t, kestrel_tool::AlarmMemory> alarms_;  // by sensor id, one row per sensor
  uint64_t clockAt_ = 0;
};

}  // namespace kestrel_serve

// What a person hands the host tool, over the catalogue the library registers on a board of
// factory settings: the input's first byte picks a profile (the rest as its JSON text, checked
// against the board as import and diff do), or an item name and a value for set (the item found
// as get and set find it, the value checked as set checks it).
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "tools/kestrel/checks.h"
#include "tools/kestrel/items_view.h"
#include "tools/kestrel/profile.h"
#include "tools/kestrel/registrar.h"
#include "win32/trace_sink.h"

namespace {

struct Catalogue {
  kestrel_tool::Registrar r{};
  std::vector<kestrel_tool::Item> items;
};

const Catalogue& Loaded() {
  static Catalogue c = [] {
    Catalogue loaded;
    std::string error;
    if (!kestrel_tool::LoadCatalogue(false, loaded.r, error)) std::abort();
    loaded.items = kestrel_tool::Describe(loaded.r);
    return loaded;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Catalogue& c = Loaded();
  // The library's trace lines gather in the process; an input that leaves them makes the fuzzer
  // look for a leak after it, which took most of the time.
  struct ForgetTrace {
    ~ForgetTrace() { win32::clearTrace(); }
  } forget;
  FuzzInput in{data, size};
  uint8_t mode = in.take<uint8_t>();
  std::vector<uint8_t> rest = in.rest();
  std::string text(rest.begin(), rest.end());
  if (mode & 1) {
    nlohmann::ordered_json profile = nlohmann::ordered_json::parse(text, nullptr, false);
    if (profile.is_discarded()) return 0;
    kestrel_tool::ProfilePlan plan = kestrel_tool::PlanProfile(c.r, c.items, profile);
    // A plan to write is only ever one the checks let through.
    for (const kestrel_tool::ProfileChange& change : plan.changes)
      if (!kestrel_tool::NotWritable(change.item->info).empty()) std::abort();
    return 0;
  }
  // NAME, a NUL, then the value.
  size_t end = text.find('\0');
  std::string key = text.substr(0, end), value = end == std::string::npos ? "" : text.substr(end + 1);
  kestrel_tool::Lookup lookup = kestrel_tool::FindItem(c.items, key);
  if (!lookup.item) {
    if (lookup.error.empty()) std::abort();
    return 0;
  }
  kestrel_tool::Reading now = kestrel_tool::Read(c.r, *lookup.item);
  kestrel_tool::Check check = kestrel_tool::CheckText(lookup.item->info, value, now.list);
  if (check.ok != check.error.empty()) std::abort();
  if (check.ok && !kestrel_tool::IsList(lookup.item->info) &&
      !kestrel_tool::CheckRaw(lookup.item->info, check.value).ok)
    std::abort();
  return 0;
}

#pragma once
// What the tool lets a person write: which items take values, which values each takes (the
// item's range or options, a list item's settings in their ranges), and what a write does.
// Every value is checked before the first write, so that a mistake writes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/kestrel/registrar.h"

namespace kestrel_tool {

// Why set refuses the item ("read-only", "a readout: it measures"), or empty when it takes values.
std::string NotWritable(const ITEM_INFO& info);

// The core selects and the ratios staged for them: set takes them as one sequence (select, ratio,
// select 255, ratio), so profiles leave them out.
bool Staged(uint32_t id);

// The raw values an item takes: first..last in steps of `step`; none for an item whose
// descriptor gives no range or options.
struct RawRange {
  bool known = false;
  int64_t first = 0, last = 0, step = 1;
};
RawRange RangeOf(const ITEM_INFO& info);
// "0..49 (36x to 85x)", "Disabled (0), Auto (1)": what set takes, as list, get's refusals,
// profiles and the page show it.
std::string AllowedValues(const ITEM_INFO& info);
// The values that have names, from the descriptor's options or the tool's own table, in order.
struct NamedValue {
  int32_t value;
  const char* name;
};
std::vector<NamedValue> NamedValues(const ITEM_INFO& info);
// The name a value stands for where the tool knows one the descriptor does not give ("PWM").
const char* ValueName(const ITEM_INFO& info, int32_t value);

struct Check {
  bool ok = false;
  int32_t value = 0;
  std::vector<uint32_t> pairs;  // a list item's (subId, value) pairs
  std::string error;            // when not ok: names the value and what is allowed
};
// A value as a person types it: a number, a reading with its unit, an option's text, or a list
// item's SETTING=VALUE pairs (checked against the settings the item reports in `list`).
Check CheckText(const ITEM_INFO& info, const std::string& text, const std::vector<SUB_ITEM_INFO>& list = {});
// A raw value, as a profile holds it.
Check CheckRaw(const ITEM_INFO& info, int32_t value);

// What a write with these operation bits did, as a person is told: "applied to the hardware now",
// "saved for the next start", "held only for this process: add --save to keep it", ...
std::string EffectOf(const ITEM_INFO& info, uint32_t operation);
// Whether a read right after a write with these bits shows the value written: false where the
// write changes nothing now (a setting without --save, a voltage without --apply) or stages it.
bool ReadsBackWritten(const ITEM_INFO& info, uint32_t operation);
// Whether the tool knows what writes to the item do (every registered writable item should).
bool EffectKnown(uint32_t id);

}  // namespace kestrel_tool

/*
 * Keeps a table from knob name to two closures, one that parses text into a device's variable and
 * one that shows its current value. The add functions build these closures for each kind of
 * variable, set() runs the parser and list() runs the display. Errors travel as text, with empty
 * meaning success, and a refused value leaves the variable as it was. The closures hold
 * references, so a registered variable must stay at its address for as long as set() or list() may
 * be called.
 */
#include "board/machine/knobs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace board {

namespace {
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Small bounds read best in decimal, register-sized ones in hexadecimal.
std::string bound(bool isSigned, int64_t v) {
  if (isSigned) return std::to_string(v);
  // Unsigned bounds arrive as bit patterns: the largest 64-bit value comes in as -1 and turns back
  // into 0xFFFFFFFFFFFFFFFF here.
  uint64_t u = static_cast<uint64_t>(v);
  if (u <= 1000000) return std::to_string(u);
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(u));
  return text;
}
}  // namespace

bool Knobs::parseUnsigned(const std::string& text, uint64_t& out) {
  std::string t = trim(text);
  // A leading sign is turned away because strtoull would accept "-1" and wrap it to the largest
  // value.
  if (t.empty() || t[0] == '-' || t[0] == '+') return false;
  int base = 10;
  const char* digits = t.c_str();
  // Base 10 is fixed otherwise, so "010" is ten and not octal eight. A bare "0x" is too short for
  // this branch and fails at the 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    digits += 2;
  }
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(digits, &end, base);
  // errno catches overflow, end == digits catches text without digits, and a character left over
  // catches input such as "12k". On failure `out` is untouched.
  if (errno != 0 || end == digits || *end != '\0') return false;
  out = v;
  return true;
}

void Knobs::insert(const std::string& name, Knob knob) {
  // emplace keeps the entry that is already there, so a second registration under the same name
  // throws instead of silently replacing the first.
  if (!knobs_.emplace(name, std::move(knob)).second) throw std::logic_error("knob registered twice: " + name);
}

void Knobs::add(const std::string& name, bool& target, const std::string& help) {
  insert(name, {help,
                [&target](const std::string& text) -> std::string {
                  std::string t = trim(text);
                  if (t == "true" || t == "1" || t == "yes" || t == "on" || t == "present") {
                    target = true;
                  } else if (t == "false" || t == "0" || t == "no" || t == "off" || t == "absent") {
                    target = false;
                  } else {
                    return "'" + t + "' is not true or false";
                  }
                  return {};
                },
                [&target] { return std::string(target ? "true" : "false"); }, "true|false"});
}

void Knobs::add(const std::string& name, std::string& target, const std::string& help, const std::string& range) {
  insert(name, {help,
                [&target](const std::string& text) {
                  target = trim(text);
                  return std::string();
                },
                [&target] { return target; }, range});
}

void Knobs::add(const std::string& name, std::vector<uint64_t>& target, const std::string& help, uint64_t max) {
  std::string range =
      max == std::numeric_limits<uint64_t>::max() ? "n,n,..." : "0.." + bound(false, int64_t(max)) + ",...";
  insert(name, {help,
                [&target, max, range](const std::string& text) -> std::string {
                  std::vector<uint64_t> values;
                  std::string t = trim(text);
                  size_t start = 0;
                  // Empty text skips the loop and sets an empty list. A trailing comma is refused:
                  // in "1,2," start becomes 4, equal to the size, and the empty item there is not
                  // a number.
                  while (!t.empty() && start <= t.size()) {
                    size_t comma = t.find(',', start);
                    std::string item = t.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                    uint64_t v;
                    if (!parseUnsigned(item, v)) return "'" + trim(item) + "' is not a number";
                    if (v > max) return "'" + trim(item) + "' is outside " + range;
                    values.push_back(v);
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                  }
                  // Assigned only after all the items passed, so one bad item leaves the old list
                  // whole.
                  target = values;
                  return {};
                },
                [&target] {
                  std::string out;
                  char buf[24];
                  for (uint64_t v : target) {
                    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
                    out += (out.empty() ? "" : ",") + std::string(buf);
                  }
                  return out;
                },
                range});
}

void Knobs::addInteger(const std::string& name, const std::string& help, bool isSigned, int64_t min, int64_t max,
                       const std::function<void(int64_t)>& store, const std::function<int64_t()>& load) {
  std::string range = bound(isSigned, min) + ".." + bound(isSigned, max);
  // The closures capture by value because `store` and `load` refer to temporaries of the calling
  // add(), which are gone once it returns.
  insert(name,
         {help,
          [=](const std::string& text) -> std::string {
            std::string t = trim(text);
            bool negative = !t.empty() && t[0] == '-';
            uint64_t magnitude;
            if (!parseUnsigned(negative ? t.substr(1) : t, magnitude)) return "'" + t + "' is not a number";
            bool inside;
            if (isSigned) {
              // Below -2^63 or above 2^63-1 is outside every signed range.
              inside = negative ? magnitude <= uint64_t(1) << 63 && -static_cast<int64_t>(magnitude - 1) - 1 >= min &&
                                      -static_cast<int64_t>(magnitude - 1) - 1 <= max
                                : magnitude < uint64_t(1) << 63 && static_cast<int64_t>(magnitude) >= min &&
                                      static_cast<int64_t>(magnitude) <= max;
            } else {
              // The bounds are compared as unsigned again, so limits above 2^63-1 work. A minus
              // sign is refused even for "-0".
              inside = !negative && magnitude >= static_cast<uint64_t>(min) && magnitude <= static_cast<uint64_t>(max);
            }
            if (!inside) return "'" + t + "' is outside " + range;
            // An unsigned value above 2^63-1 passes through as its bit pattern, and the cast to
            // the knob's own type restores it.
            store(negative ? -static_cast<int64_t>(magnitude - 1) - 1 : static_cast<int64_t>(magnitude));
            return {};
          },
          [=] {
            int64_t v = load();
            return isSigned ? std::to_string(v) : std::to_string(static_cast<uint64_t>(v));
          },
          range});
}

std::string Knobs::set(const std::string& name, const std::string& text) {
  auto it = knobs_.find(name);
  if (it == knobs_.end()) return "unknown key '" + name + "'";
  std::string error = it->second.parse(text);
  return error.empty() ? error : error + " for " + name;
}

std::vector<Knobs::Info> Knobs::list() const {
  std::vector<Info> out;
  // Values are read from the variables at this moment, so a change made without set() shows too.
  // The map yields them sorted by name.
  for (const auto& [name, knob] : knobs_) out.push_back({name, knob.help, knob.show(), knob.range});
  return out;
}

}  // namespace board

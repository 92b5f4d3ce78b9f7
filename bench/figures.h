#pragma once
// Machine-readable figures of the benchmark programs. Run with --figures, a program prints, beside
// its lines for people, each figure as one JSON object on a line of its own:
//   {"figure": "catalogue.get.halvek_calls", "value": 3, "unit": "calls", "item": "0B000001", ...}
// bench/report.py collects every such line, whatever program printed it, into out/bench/.
// Conventions the report relies on:
//   - the tags (every key but figure, value and unit) say what was measured: figures with the same
//     tag keys are tabulated together, one row per set of tag values;
//   - a figure named NAME.minimum is the least NAME could be for the same tags; the report shows
//     NAME against it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace bench {

using Tags = std::initializer_list<std::pair<const char*, std::string>>;

// True when the program was asked for figures: --figures anywhere on the command line, which is
// then removed so that the program's own arguments keep their places.
inline bool& FiguresWanted() {
  static bool wanted = false;
  return wanted;
}

inline void TakeFiguresOption(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--figures"))
      FiguresWanted() = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
}

inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

inline void Figure(const char* name, double value, const char* unit, Tags tags = {}) {
  if (!FiguresWanted()) return;
  std::string line = "{\"figure\": " + JsonString(name);
  char number[32];
  std::snprintf(number, sizeof number, "%.15g", value);
  line += std::string(", \"value\": ") + number + ", \"unit\": " + JsonString(unit);
  for (const auto& [key, text] : tags) line += ", " + JsonString(key) + ": " + JsonString(text);
  std::printf("%s}\n", line.c_str());
}

inline std::string Hex(uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

}  // namespace bench

#pragma once
// Board knobs from the input's first three bytes: which mapping and which allocation since
// power-on the driver refuses (0: none), and up to eight scenario switches, one bit each.
#include <initializer_list>
#include <string>
#include <vector>

#include "fuzz_input.h"

inline std::vector<std::string> Scenario(FuzzInput& in, std::initializer_list<const char*> switches) {
  uint8_t map = in.take<uint8_t>(), allocation = in.take<uint8_t>(), bits = in.take<uint8_t>();
  std::vector<std::string> settings = {"memory.fail_map_nth=" + std::to_string(map),
                                       "memory.fail_alloc_nth=" + std::to_string(allocation)};
  unsigned bit = 0;
  for (const char* s : switches)
    if (bits >> bit++ & 1) settings.push_back(s);
  return settings;
}

/*
 * Keeps one bit per rail for the pad's level and derives the voltage from it on demand, so no
 * voltage is stored.
 */
#include "board/devices/board_rails.h"

#include <cstdio>

#include "board/machine/machine.h"

namespace board {

// Entries must stay in the order of the Rail enum, because millivolts() indexes the table by rail.
const BoardRails::RailDef BoardRails::kRails[4] = {
    {Rail::Cpu1v8Small, "cpu 1.8v small", 0x08000014, 1800},
    {Rail::PchCore, "pch core", 0x08000013, 820},
    {Rail::Pch1v05Primary, "pch 1.05v primary", 0x08000015, 1050},
    {Rail::Pch1v8Primary, "pch 1.8v primary", 0x08110015, 1800},
};

BoardRails::BoardRails(Machine& machine) { machine.add(*this); }

void BoardRails::setPadHigh(Rail rail, bool high) {
  uint8_t bit = uint8_t(1u << unsigned(rail));
  raised_ = high ? uint8_t(raised_ | bit) : uint8_t(raised_ & ~bit);
}

std::optional<BoardRails::Rail> BoardRails::railForPad(uint32_t pad) {
  for (const auto& r : kRails)
    if (r.pad == pad) return r.rail;
  return std::nullopt;
}

uint32_t BoardRails::millivolts(Rail rail) const {
  // With its pad high, the PCH core rail gives 820 + 100 = 920 mV.
  return kRails[unsigned(rail)].nominalMv + (raised(rail) ? RAISE_MV : 0);
}

std::string BoardRails::summary() const {
  std::string out;
  char text[48];
  for (const auto& r : kRails) {
    std::snprintf(text, sizeof text, "%s%s %u mV", out.empty() ? "" : ", ", r.name, millivolts(r.rail));
    out += text;
  }
  return out;
}

}  // namespace board

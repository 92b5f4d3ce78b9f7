/*
 * Converts the sign-and-magnitude step registers held by the base class into rail voltages. The
 * rail table gives each command its nominal voltage and step size; microvolts() looks the command
 * up there and offsets the nominal, and summary() does so for the whole table.
 */
#include "board/devices/smbus/rail_controller.h"

#include <cstdio>

#include "board/machine/machine.h"
#include "regs/rails_regs.h"

namespace board {

using namespace rails;

const RailController::RailDef RailController::kRails[3] = {
    {RAILS_VCCIN, "cpu input", 1800, 10000},
    {RAILS_VTT_PLL, "pll termination", 1050, 10000},
    {RAILS_VDDQ, "dram", 1200, 5000},
};

const RailController::RailDef* RailController::find(uint8_t command) {
  for (const auto& r : kRails)
    if (r.command == command) return &r;
  return nullptr;
}

namespace {
// Every rail starts at its nominal voltage.
constexpr SmbusRegisterDevice::Register kRailRegisters[] = {{RAILS_VCCIN, 0}, {RAILS_VTT_PLL, 0}, {RAILS_VDDQ, 0}};
}  // namespace

RailController::RailController(Machine& machine, SmbusBus& bus)
    : SmbusRegisterDevice(machine, bus, RAILS_SMBUS_ADDRESS, "rail-controller.bin", kRailRegisters) {}

uint32_t RailController::microvolts(uint8_t command) const {
  const RailDef* r = find(command);
  if (!r) return 0;
  uint8_t v = reg(command);
  int64_t uv = int64_t(r->nominalMv) * 1000;
  // A magnitude of 10 on the dram rail gives 10 * 5000 = 50000 uV: 1250000 in all, or 1150000 with
  // RAILS_OFFSET_BELOW set.
  int64_t delta = int64_t(v & RAILS_OFFSET_STEPS) * r->stepUv;
  uv += (v & RAILS_OFFSET_BELOW) ? -delta : delta;
  // The sum is signed so that an offset larger than the nominal ends at 0 instead of wrapping.
  return uv > 0 ? uint32_t(uv) : 0;
}

std::string RailController::summary() const {
  std::string out;
  char text[64];
  for (const auto& r : kRails) {
    std::snprintf(text, sizeof text, "%s%s %u mV", out.empty() ? "" : ", ", r.name, microvolts(r.command) / 1000);
    out += text;
  }
  return out;
}

}  // namespace board

/*
 * Register offsets are decoded to a pad key, group << 16 | index, and a double word of that pad's
 * configuration. Writes compare the driven level before and after and tell the pad's listeners
 * when it changed. Reads compute the receive state from the pad's own output, an input source or
 * the knob list. Callers' pad numbers pass through padKey before any lookup.
 */
#include "board/devices/pch_gpio.h"

#include <algorithm>
#include <cstdio>

#include "board/machine/machine.h"

namespace board {

using namespace pch;

PchGpio::PchGpio(Machine& machine) : machine_(machine) {
  // The window runs up to the start of the port after the last, so it includes the last community
  // whole.
  uint64_t base = sbregAddress(GPIO_PORT_FIRST, 0);
  machine.memory().addMmio(base, sbregAddress(GPIO_PORT_LAST + 1, 0) - base, *this, "pch gpio communities");
  machine.knobs().add("pch_gpio.inputs_high", inputsHigh_, "pads whose outside level is high");
  machine.knobs().add("pch_gpio.outputs_high", outputsHigh_, "pads the firmware leaves as outputs driving high");
  machine.add(*this);
}

std::string PchGpio::summary() const {
  char text[80];
  std::snprintf(text, sizeof text, "%zu pads in %u groups", state_.pads.size(), GPIO_GROUP_COUNT);
  return text;
}

void PchGpio::powerOn() {
  state_ = State{};
  // Every pad gets its entry here; exists() relies on that.
  for (unsigned g = 0; g < GPIO_GROUP_COUNT; ++g)
    for (unsigned i = 0; i < GPIO_GROUPS[g].padCount; ++i) state_.pads[g << 16 | i] = {PAD_CFG_DW0_RESET, 0, 0, 0};
  // GPIOTXDIS is left clear, so these pads really drive. Numbers that match no pad are skipped.
  for (uint64_t pad : outputsHigh_) {
    auto it = state_.pads.find(padKey(uint32_t(pad)));
    if (it != state_.pads.end())
      it->second[0] = PAD_CFG_DW0_PADRSTCFG_PLTRST | PAD_CFG_DW0_GPIORXDIS | PAD_CFG_DW0_GPIOTXSTATE;
  }
  // Runs once all pads are set up, and calls every listener whether or not the level changed,
  // unlike notify().
  for (auto& [key, watchers] : listeners_)
    for (auto& [asGiven, listener] : watchers) listener(asGiven, drivesHigh(key));
}

bool PchGpio::decode(uint64_t offset, uint32_t& pad, unsigned& dword) const {
  uint8_t port = uint8_t(GPIO_PORT_FIRST + (offset >> 16));
  uint32_t reg = uint32_t(offset & 0xFFFF);
  for (unsigned g = 0; g < GPIO_GROUP_COUNT; ++g) {
    const GpioGroup& grp = GPIO_GROUPS[g];
    // The search goes on after a miss, since another group may use the same port at a higher
    // offset. Offset padCfgOffset + PAD_CFG_STRIDE + 4 gives index 1, double word 1.
    if (grp.portId != port || reg < grp.padCfgOffset) continue;
    uint32_t index = (reg - grp.padCfgOffset) / PAD_CFG_STRIDE;
    if (index >= grp.padCount) continue;
    pad = g << 16 | index;
    dword = (reg - grp.padCfgOffset) % PAD_CFG_STRIDE / 4;
    return true;
  }
  return false;
}

bool PchGpio::exists(uint32_t pad) const { return state_.pads.count(padKey(pad)) != 0; }

bool PchGpio::seesHigh(uint32_t pad, uint32_t dw0) const {
  if (!(dw0 & PAD_CFG_DW0_GPIOTXDIS)) return dw0 & PAD_CFG_DW0_GPIOTXSTATE;  // the pad sees what it drives
  // A registered source overrides the knob list; with neither, the input is low. The pad must
  // already be a key, as the map is keyed that way.
  auto source = sources_.find(pad);
  if (source != sources_.end()) return source->second();
  return std::any_of(inputsHigh_.begin(), inputsHigh_.end(), [pad](uint64_t p) { return padKey(uint32_t(p)) == pad; });
}

// The receive state follows the pad while the input buffer is on and reads 0 while it is off.
uint32_t PchGpio::readDword(uint32_t pad, unsigned dword) const {
  // at() throws for an unknown pad, so callers must check or decode it first.
  uint32_t v = state_.pads.at(pad)[dword];
  if (dword != 0) return v;
  v &= ~PAD_CFG_DW0_GPIORXSTATE;
  if (!(v & PAD_CFG_DW0_GPIORXDIS) && seesHigh(pad, v)) v |= PAD_CFG_DW0_GPIORXSTATE;
  return v;
}

// A pad that does not exist reads as all ones, like an undecoded register.
uint32_t PchGpio::dw0(uint32_t pad) const { return exists(pad) ? readDword(padKey(pad), 0) : 0xFFFFFFFF; }

bool PchGpio::drivesHigh(uint32_t pad) const {
  auto it = state_.pads.find(padKey(pad));
  if (it == state_.pads.end()) return false;
  uint32_t v = it->second[0];
  return !(v & PAD_CFG_DW0_GPIOTXDIS) && (v & PAD_CFG_DW0_GPIOTXSTATE);
}

uint32_t PchGpio::mmioRead(uint64_t offset, unsigned width) {
  uint32_t pad;
  unsigned dword;
  if (!decode(offset, pad, dword)) return allOnes(width);
  unsigned shift = 8 * (offset & 3);
  return uint32_t(uint64_t(readDword(pad, dword)) >> shift) & allOnes(width);
}

void PchGpio::mmioWrite(uint64_t offset, unsigned width, uint32_t value) {
  uint32_t pad;
  unsigned dword;
  if (!decode(offset, pad, dword)) return;
  // Taken before the register changes, or notify() would have nothing to compare with.
  bool before = drivesHigh(pad);
  unsigned shift = 8 * (offset & 3);
  uint32_t mask = uint32_t(uint64_t(allOnes(width)) << shift);
  // The receive state is read-only to software, because readDword computes it.
  if (dword == 0) mask &= ~PAD_CFG_DW0_GPIORXSTATE;
  uint32_t& reg = state_.pads[pad][dword];
  reg = (reg & ~mask) | (uint32_t(uint64_t(value) << shift) & mask);
  notify(pad, before);
}

void PchGpio::notify(uint32_t pad, bool before) {
  bool now = drivesHigh(pad);
  // Setting GPIOTXSTATE while the output is disabled changes no driven level, so no listener is
  // called.
  if (now == before) return;
  auto it = listeners_.find(pad);
  if (it == listeners_.end()) return;
  for (auto& [asGiven, listener] : it->second) listener(asGiven, now);
}

// The listener is not called on registration, but at the next power-on or level change. It gets
// the pad number as given here, not the key.
void PchGpio::watchOutput(uint32_t pad, OutputListener listener) {
  listeners_[padKey(pad)].emplace_back(pad, std::move(listener));
}

// A second source for a pad replaces the first, whereas output listeners add up.
void PchGpio::setInputSource(uint32_t pad, std::function<bool()> source) { sources_[padKey(pad)] = std::move(source); }

}  // namespace board

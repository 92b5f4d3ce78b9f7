/*
 * Models two dwords of the MCHBAR window: a graphics ratio request that software can write and a
 * capability word it can only read. Reads are built from state_ and the knob fields at each
 * access. Writes are merged into the stored request, clamped to what the part takes and saved, so
 * that powerOn can restore them. Graphics presence comes from the host bridge and the unlock state
 * from RatioRegisters.
 */
#include "board/cpu/gt_registers.h"

#include <algorithm>

#include "board/cpu/ratio_registers.h"
#include "board/devices/pci/host_bridge.h"
#include "board/machine/machine.h"

namespace board {

using namespace cpu;

namespace {
constexpr const char* kGtRatioState = "gt-ratio.bin";
// The page of the window that holds the graphics frequency registers.
constexpr uint32_t kPageOffset = 0x5000;
constexpr uint32_t kPageSize = 0x1000;
}  // namespace

GtRegisters::GtRegisters(Machine& machine, const HostBridge& bridge, const RatioRegisters& ratios)
    : machine_(machine), bridge_(bridge), ratios_(ratios) {
  Knobs& k = machine.knobs();
  k.add("igd.rp0_ratio", rp0_, "highest fused graphics ratio (50 MHz units)");
  k.add("igd.rp1_ratio", rp1_, "guaranteed graphics ratio");
  k.add("igd.rpn_ratio", rpn_, "lowest graphics ratio");
  k.add("igd.oc_ratio_ceiling", ocRatioCeiling_, "highest graphics ratio of a fully unlocked part");
  machine.memory().addMmio(MCHBAR_BASE + kPageOffset, kPageSize, *this, "graphics frequency registers");
  machine.add(*this);
}

// The default goes in first and stands unless a saved record replaces it. The watch callback only
// reloads, because registerRead consults state_ at each access and no second copy needs
// refreshing.
void GtRegisters::powerOn() {
  state_.rpStateLimits = RP_STATE_NO_REQUEST;
  machine_.state().loadRecord(kGtRatioState, state_);
  machine_.state().watch(kGtRatioState, [this] { machine_.state().loadRecord(kGtRatioState, state_); });
}

bool GtRegisters::present() const { return bridge_.igdPresent(); }

// Overclocking bins short of a full unlock add nothing here: with the default knobs the result is
// 30, or 60 once fully unlocked.
uint8_t GtRegisters::ratioCeiling() const {
  return uint8_t(std::min<uint32_t>(ratios_.fullyUnlocked() ? ocRatioCeiling_ : rp0_, 0xFE));
}

uint32_t GtRegisters::registerRead(uint32_t offset) const {
  if (!present()) return 0;
  switch (offset) {
    case MCHBAR_RP_STATE_LIMITS: return state_.rpStateLimits;
    case MCHBAR_RP_STATE_CAP:
      return uint32_t(rp0_) << RP_STATE_CAP_RP0_SHIFT | uint32_t(rp1_) << RP_STATE_CAP_RP1_SHIFT |
             uint32_t(rpn_) << RP_STATE_CAP_RPN_SHIFT;
    default: return 0;
  }
}

uint32_t GtRegisters::mmioRead(uint64_t offset, unsigned width) {
  uint32_t at = kPageOffset + uint32_t(offset);
  // Reads the whole dword, then shifts the addressed byte down: window offset 0x995 is 0x5995, so
  // dword 0x5994 is shifted by 8.
  uint32_t dword = registerRead(at & ~3u);
  return (dword >> (8 * (at & 3))) & allOnes(width);
}

void GtRegisters::mmioWrite(uint64_t offset, unsigned width, uint32_t value) {
  uint32_t at = kPageOffset + uint32_t(offset);
  if (!present() || (at & ~3u) != MCHBAR_RP_STATE_LIMITS) return;
  unsigned shift = 8 * (at & 3);
  uint32_t mask = allOnes(width) << shift;
  // Bytes outside the access keep their stored value. With the default knobs and no full unlock, a
  // request of 40 ends up as 30. The inner std::max keeps the bounds ordered when rpn_ is set
  // above the ceiling, since std::clamp is undefined for a low bound above the high one.
  uint32_t ratio = ((state_.rpStateLimits & ~mask) | ((value << shift) & mask)) & RP_STATE_LIMITS_RATIO_MASK;
  // A request outside what the part runs at is raised or lowered to the nearest ratio it takes.
  if (ratio != RP_STATE_NO_REQUEST) ratio = std::clamp<uint32_t>(ratio, rpn_, std::max<uint32_t>(rpn_, ratioCeiling()));
  state_.rpStateLimits = ratio;
  machine_.state().saveRecord(kGtRatioState, state_);
}

std::string GtRegisters::summary() const {
  if (!present()) return "no integrated graphics";
  return "ratios " + std::to_string(rpn_) + "-" + std::to_string(rp0_) + ", request " +
         (request() == RP_STATE_NO_REQUEST ? std::string("none") : std::to_string(request()));
}

}  // namespace board

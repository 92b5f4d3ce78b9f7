/*
 * Models the processor's ratio MSRs: base and flex ratio, turbo limits for both core types, ring
 * limits and the turbo disable bit. The model in state_ and the knob fields is authoritative, and
 * the processor holds only a copy of it. powerOn fills the state, defines the MSRs and publishes
 * them; later a write goes through msrWrite, which limits it to what the part takes, saves the
 * state and publishes again. The mailbox and the graphics registers use the same fused ratios,
 * ceilings and unlock state, so the limits agree across all three.
 */
#include "board/cpu/ratio_registers.h"

#include <algorithm>

#include "board/machine/machine.h"
#include "regs/oc_mailbox_regs.h"

namespace board {

using namespace cpu;

namespace {
constexpr const char* kRatiosState = "cpu-ratios.bin";
constexpr uint32_t kMaxEfficiencyRatio = 8;
// Both powerOn and publish walk this list. A register added here also needs a case in msrRead, or
// it is published as 0, and one in msrWrite if software may change it, or its writes are dropped.
constexpr uint32_t kRegisters[] = {MSR_PLATFORM_INFO,
                                   MSR_FLEX_RATIO,
                                   IA32_MISC_ENABLE,
                                   MSR_TURBO_RATIO_LIMIT,
                                   MSR_TURBO_RATIO_LIMIT_CORES,
                                   MSR_RING_RATIO_LIMIT,
                                   MSR_SECONDARY_TURBO_RATIO_LIMIT};
}  // namespace

RatioRegisters::RatioRegisters(Machine& machine) : machine_(machine) {
  Knobs& k = machine.knobs();
  k.add("cpu.oc_bins", ocBins_, "overclocking bins above the fused turbo ratios; 7 = fully unlocked", 0, 7);
  k.add("cpu.oc_locked", ocLocked_, "the firmware locked overclocking: the mailbox refuses every setting");
  k.add("cpu.turbo_ratio_programmable", turboRatioProgrammable_,
        "MSR_PLATFORM_INFO reports programmable turbo ratio limits (else their writes are dropped)");
  k.add("cpu.turbo_disabled", turboDisabled_, "turbo disabled in IA32_MISC_ENABLE at reset");
  k.add("cpu.flex_ratio", flexRatio_, "flex ratio in MSR_FLEX_RATIO at reset (0: none)", 0, 255);
  k.add("cpu.turbo_ratio_limit", fusedTurboRatioLimit_, "fused performance-core turbo ratios, byte n = group n");
  k.add("cpu.efficient_turbo_ratio_limit", fusedEfficientTurboRatioLimit_,
        "fused efficient-core turbo ratios, byte n = group n");
  k.add("cpu.ring_max_ratio", fusedRingMaxRatio_, "fused highest ring ratio", 0, 127);
  k.add("cpu.ring_min_ratio", ringMinRatio_, "lowest ring ratio", 0, 127);
  k.add("cpu.oc_ratio_ceiling", ocRatioCeiling_, "highest ratio of a fully unlocked part");
  machine.add(*this);
}

void RatioRegisters::powerOn() {
  // The flex ratio is capped at the base ratio: a knob of 40 on a part with base ratio 36 gives
  // 36. With 0 the enable bit stays clear as well.
  state_.flexRatio = (uint64_t(std::min<uint32_t>(flexRatio_, machine_.cpu().maxNonTurboRatio())) << FLEX_RATIO_SHIFT) &
                     FLEX_RATIO_MASK;
  if (state_.flexRatio) state_.flexRatio |= FLEX_RATIO_EN;
  state_.miscEnable = 0x850089 | (turboDisabled_ ? MISC_ENABLE_TURBO_DISABLE : 0);
  state_.turboRatioLimit = fusedTurboRatioLimit_;
  state_.secondaryTurboRatioLimit = fusedEfficientTurboRatioLimit_;
  state_.ringRatioLimit = uint64_t(ringMinRatio_ & 0x7F) << RING_RATIO_LIMIT_MIN_SHIFT | (fusedRingMaxRatio_ & 0x7F);
  machine_.state().loadRecord(kRatiosState, state_);
  // A reload has to publish, because the processor's copies would otherwise keep showing the old
  // state.
  machine_.state().watch(kRatiosState, [this] {
    if (machine_.state().loadRecord(kRatiosState, state_)) publish();
  });

  Processor& p = machine_.cpu();
  for (uint32_t index : kRegisters) {
    // Without efficient cores the register stays undefined, so accessing it fails as for any MSR
    // the part lacks, and publish skips it.
    if (index == MSR_SECONDARY_TURBO_RATIO_LIMIT && p.efficientCores() == 0) continue;
    if (index == MSR_PLATFORM_INFO || index == MSR_TURBO_RATIO_LIMIT_CORES) {
      // The 0 is only a placeholder; the publish at the end of powerOn supplies the value.
      p.defineReadOnlyMsr(index, 0);
    } else {
      // The model keeps the value: a write lands in msrWrite, which publishes what the part took.
      p.defineMsr(index, 0, 0);
      p.onMsrWrite(index, [this, index](uint64_t value) { msrWrite(index, value); });
    }
  }
  publish();
}

// Byte 0 is the first group's ratio, which for performance cores is the one with a single active
// core. Domains without a fused ratio here answer 0, and ratioCeiling passes that on as no ceiling
// to offer.
uint8_t RatioRegisters::fusedRatio(uint8_t domain) const {
  switch (domain) {
    case OC_DOMAIN_CORE: return turboRatioLimitByte(fusedTurboRatioLimit_, 0);
    case OC_DOMAIN_RING: return uint8_t(fusedRingMaxRatio_ & RING_RATIO_LIMIT_MAX_MASK);
    case OC_DOMAIN_L2_ATOM: return turboRatioLimitByte(fusedEfficientTurboRatioLimit_, 0);
    default: return 0;
  }
}

uint8_t RatioRegisters::ratioCeiling(uint8_t domain) const {
  uint32_t fused = fusedRatio(domain);
  if (fused == 0) return 0;
  // Bins raise the core domains but not the ring: with 3 bins a fused core ratio of 52 allows 55,
  // while a fused ring ratio of 47 stays at 47. Only a full unlock lifts the ring.
  uint32_t ceiling = fullyUnlocked() ? uint32_t(ocRatioCeiling_) : domain == OC_DOMAIN_RING ? fused : fused + ocBins_;
  // The cap comes before the narrowing cast: 254 plus 3 bins is 257, which would wrap to 1 instead
  // of stopping at 255. The ring's field is 7 bits wide, hence 0x7F.
  return uint8_t(std::min<uint32_t>(ceiling, domain == OC_DOMAIN_RING ? 0x7F : 0xFF));
}

// Computes what a register should show from state_ and the knobs; publish then copies it to the
// processor.
uint64_t RatioRegisters::msrRead(uint32_t index) const {
  const Processor& p = machine_.cpu();
  switch (index) {
    case MSR_PLATFORM_INFO:
      return uint64_t(p.maxNonTurboRatio() & 0xFF) << PLATFORM_INFO_MAX_NON_TURBO_RATIO_SHIFT |
             (turboRatioProgrammable_ ? PLATFORM_INFO_PRG_TURBO_RATIO_EN : 0) | PLATFORM_INFO_PRG_TDP_LIM_EN |
             uint64_t(kMaxEfficiencyRatio) << PLATFORM_INFO_MAX_EFFICIENCY_RATIO_SHIFT;
    case MSR_FLEX_RATIO:
      // The bins and the lock bit are added from the knobs on each call and never enter state_, so
      // a saved record cannot bring back old ones.
      return state_.flexRatio | uint64_t(std::min<uint32_t>(ocBins_, OC_BINS_UNLIMITED)) << FLEX_RATIO_OC_BINS_SHIFT |
             (ocLocked_ ? FLEX_RATIO_OC_LOCK : 0);
    case IA32_MISC_ENABLE: return state_.miscEnable;
    case MSR_TURBO_RATIO_LIMIT: return state_.turboRatioLimit;
    case MSR_TURBO_RATIO_LIMIT_CORES: {
      // Group n holds n + 1 active cores, up to the number of performance cores.
      uint64_t cores = 0;
      // With 6 performance cores, groups 0 to 5 hold 1 to 6 and any later group holds 6 again.
      for (unsigned g = 0; g < TURBO_RATIO_LIMIT_GROUPS; ++g)
        cores |= uint64_t(std::min(g + 1, p.performanceCores()) & 0xFF) << (8 * g);
      return cores;
    }
    case MSR_SECONDARY_TURBO_RATIO_LIMIT: return state_.secondaryTurboRatioLimit;
    case MSR_RING_RATIO_LIMIT: return state_.ringRatioLimit;
    default: return 0;
  }
}

// Leaving through return skips both the save and the publish. As the processor does not store the
// written value itself, software then reads back the old one.
void RatioRegisters::msrWrite(uint32_t index, uint64_t value) {
  switch (index) {
    case MSR_FLEX_RATIO: {
      // The flex ratio cannot go above the part's base ratio; the bins and the lock bit are fused.
      uint64_t ratio =
          std::min<uint64_t>((value & FLEX_RATIO_MASK) >> FLEX_RATIO_SHIFT, machine_.cpu().maxNonTurboRatio());
      state_.flexRatio = ratio << FLEX_RATIO_SHIFT | (value & FLEX_RATIO_EN);
      break;
    }
    case IA32_MISC_ENABLE: state_.miscEnable = value; break;
    case MSR_TURBO_RATIO_LIMIT:
      // Programmability covers both turbo registers but not the ring limit, which is taken in
      // either case.
      if (!turboRatioProgrammable_) return;
      state_.turboRatioLimit = clampRatioBytes(value, ratioCeiling(OC_DOMAIN_CORE));
      break;
    case MSR_SECONDARY_TURBO_RATIO_LIMIT:
      if (!turboRatioProgrammable_) return;
      state_.secondaryTurboRatioLimit = clampRatioBytes(value, ratioCeiling(OC_DOMAIN_L2_ATOM));
      break;
    case MSR_RING_RATIO_LIMIT:
      // The lowest and highest ratios are clamped separately, each to the same range, and bits
      // outside the two fields are dropped.
      state_.ringRatioLimit =
          uint64_t(clampRingRatio((value & RING_RATIO_LIMIT_MIN_MASK) >> RING_RATIO_LIMIT_MIN_SHIFT))
              << RING_RATIO_LIMIT_MIN_SHIFT |
          clampRingRatio(value & RING_RATIO_LIMIT_MAX_MASK);
      break;
    default: return;
  }
  machine_.state().saveRecord(kRatiosState, state_);
  // Publishing refreshes CPUID as well, which matters when the write changed the turbo disable
  // bit.
  publish();
}

// The processor's register image follows the model, so that a read sees what the part took.
void RatioRegisters::publish() {
  Processor& p = machine_.cpu();
  for (uint32_t index : kRegisters)
    if (p.hasMsr(index)) p.setMsr(index, msrRead(index));
  // Ties the turbo flag in CPUID to the disable bit in IA32_MISC_ENABLE, so software sees the same
  // answer whichever of the two it checks.
  uint32_t turbo = (state_.miscEnable & MISC_ENABLE_TURBO_DISABLE) ? 0 : CPUID6_EAX_TURBO;
  p.setCpuid(CPUID_THERMAL_POWER, 0, {0x00000075 | turbo, 0x2, 0x409, 0});
}

// Each group is limited on its own: with a ceiling of 55, bytes 60 and 50 become 55 and 50. There
// is no lower bound, so a byte of 0 stays 0.
uint64_t RatioRegisters::clampRatioBytes(uint64_t value, uint8_t ceiling) const {
  uint64_t out = 0;
  for (unsigned g = 0; g < TURBO_RATIO_LIMIT_GROUPS; ++g)
    out |= uint64_t(std::min(turboRatioLimitByte(value, g), ceiling)) << (8 * g);
  return out;
}

uint8_t RatioRegisters::clampRingRatio(uint64_t ratio) const {
  uint64_t lowest = ringMinRatio_ & 0x7F;
  // The std::max keeps the bounds in the order std::clamp requires when the minimum knob is above
  // the ring's ceiling; the minimum then wins. Both bounds are at most 0x7F, so the result fits
  // its field without another mask.
  return uint8_t(std::clamp<uint64_t>(ratio, lowest, std::max<uint64_t>(lowest, ratioCeiling(OC_DOMAIN_RING))));
}

std::string RatioRegisters::summary() const {
  std::string bins = fullyUnlocked() ? "fully unlocked" : std::to_string(ocBins_) + " overclocking bins";
  return bins + (ocLocked_ ? ", locked" : "") + ", turbo " + std::to_string(fusedRatio(OC_DOMAIN_CORE)) + "/" +
         std::to_string(fusedRatio(OC_DOMAIN_L2_ATOM)) + ", ring " + std::to_string(ringMinRatio_) + "-" +
         std::to_string(fusedRingMaxRatio_);
}

}  // namespace board

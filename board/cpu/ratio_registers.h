#pragma once
// The processor's ratio registers: platform info, the flex ratio with the overclocking bins and
// lock, turbo enable, the turbo ratio limits of both core types and the ring ratio limits.
// Written ratios are clamped to what the part takes: its fused ratios plus the overclocking bins,
// or the overclocking ceiling on a fully unlocked part (bins 7).
#include <cstdint>
#include <string>

#include "board/machine/device.h"
#include "regs/cpu_regs.h"

namespace board {

class Machine;

class RatioRegisters : public Device {
 public:
  explicit RatioRegisters(Machine& machine);
  const char* name() const override { return "ratio registers"; }
  void powerOn() override;
  std::string summary() const override;

  bool fullyUnlocked() const { return ocBins_ >= cpu::OC_BINS_UNLIMITED; }
  bool ocLocked() const { return ocLocked_; }
  // By overclocking mailbox domain (core, ring, efficient cores); 0 for the others.
  uint8_t fusedRatio(uint8_t domain) const;
  uint8_t ratioCeiling(uint8_t domain) const;

 private:
  // What software changes; it persists with the board's state.
  struct State {
    uint64_t flexRatio;  // MSR_FLEX_RATIO bits 16:8
    uint64_t miscEnable;
    uint64_t turboRatioLimit;
    uint64_t secondaryTurboRatioLimit;
    uint64_t ringRatioLimit;
  };
  static_assert(sizeof(State) == 40);

  uint64_t msrRead(uint32_t index) const;
  void msrWrite(uint32_t index, uint64_t value);
  void publish();
  uint64_t clampRatioBytes(uint64_t value, uint8_t ceiling) const;
  uint8_t clampRingRatio(uint64_t ratio) const;

  Machine& machine_;
  State state_{};

  uint8_t ocBins_ = cpu::OC_BINS_UNLIMITED;
  bool ocLocked_ = false;
  bool turboRatioProgrammable_ = true;
  bool turboDisabled_ = false;
  uint8_t flexRatio_ = 0;
  uint64_t fusedTurboRatioLimit_ = 0x3131323233333434;           // 52 x2, 51 x2, 50 x2, 49 x2
  uint64_t fusedEfficientTurboRatioLimit_ = 0x2727272727272727;  // 39
  uint8_t fusedRingMaxRatio_ = 40;
  uint8_t ringMinRatio_ = 8;
  uint8_t ocRatioCeiling_ = 85;
};

}  // namespace board

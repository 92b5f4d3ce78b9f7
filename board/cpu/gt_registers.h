#pragma once
// The graphics frequency registers of the memory controller hub's window: the ratio request and
// the fused ratio capabilities. Without integrated graphics they read 0 and drop writes.
#include <cstdint>
#include <string>

#include "board/machine/device.h"
#include "regs/gt_regs.h"

namespace board {

class Machine;
class HostBridge;
class RatioRegisters;

class GtRegisters : public Device, public MmioDevice {
 public:
  GtRegisters(Machine& machine, const HostBridge& bridge, const RatioRegisters& ratios);
  const char* name() const override { return "graphics registers"; }
  void powerOn() override;
  std::string summary() const override;

  bool present() const;
  uint8_t rp0() const { return rp0_; }
  // The highest graphics ratio the part takes.
  uint8_t ratioCeiling() const;
  uint8_t request() const { return uint8_t(state_.rpStateLimits & cpu::RP_STATE_LIMITS_RATIO_MASK); }

  uint32_t mmioRead(uint64_t offset, unsigned width) override;
  void mmioWrite(uint64_t offset, unsigned width, uint32_t value) override;

 private:
  struct State {
    uint32_t rpStateLimits;
  };
  static_assert(sizeof(State) == 4);

  uint32_t registerRead(uint32_t offset) const;  // MCHBAR offset of a dword

  Machine& machine_;
  const HostBridge& bridge_;
  const RatioRegisters& ratios_;
  State state_{};

  uint8_t rp0_ = 30;  // 1.5 GHz
  uint8_t rp1_ = 6;
  uint8_t rpn_ = 2;
  uint8_t ocRatioCeiling_ = 60;
};

}  // namespace board

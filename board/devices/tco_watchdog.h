#pragma once
// The PCH's TCO watchdog block at TCOBASE 0x400: the boot block halts the timer through TCO1_CNT
// before anything else, so that it cannot reset the board during a long first boot.
#include <array>
#include <cstdint>

#include "board/machine/device.h"
#include "regs/pch_tco_regs.h"

namespace board {

class Machine;

class TcoWatchdog : public Device, public IoDevice {
 public:
  explicit TcoWatchdog(Machine& machine);
  const char* name() const override { return "tco watchdog"; }
  std::string summary() const override { return halted() ? "ports 0x400-0x41F, halted" : "ports 0x400-0x41F, running"; }
  void powerOn() override { state_ = {}; }
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  uint16_t tco1Cnt() const { return uint16_t(state_.regs[0x08] | state_.regs[0x09] << 8); }
  bool halted() const { return tco1Cnt() & pch_tco::TCO1_CNT_TMR_HLT; }

 private:
  struct State {
    std::array<uint8_t, pch_tco::TCO_SIZE> regs{};
  };
  State state_;
};

}  // namespace board

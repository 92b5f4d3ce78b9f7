#pragma once
// The firmware's own fan control: every period it asks for the ACPI global lock, runs its pass
// over the hardware monitor once it has the lock, and keeps the lock for its hold time. Software
// that drives the monitor, the fan setup or the Super I/O meanwhile has to wait for it, or give up.
#include <cstdint>

#include "board/firmware/periodic_job.h"
#include "board/machine/device.h"

namespace board {

class Machine;
class GlobalLockAgent;
class HwMonitor;

class FirmwareFanControl : public Device {
 public:
  FirmwareFanControl(Machine& machine, GlobalLockAgent& lock, HwMonitor& monitor);
  const char* name() const override { return "firmware fan control"; }
  void powerOn() override;
  std::string summary() const override;

  uint64_t passes() const { return passes_; }  // since power-on

 private:
  void tick();

  GlobalLockAgent& lock_;
  HwMonitor& monitor_;
  PeriodicJob job_;
  uint64_t passes_ = 0;

  uint32_t periodMs_ = 0;  // firmware.fan_period_ms
  uint32_t holdMs_ = 20;   // firmware.fan_hold_ms
};

}  // namespace board

#pragma once
// The firmware's run-time use of the voltage regulator at SMBus 0x20. On a period of the board's
// clock its SMM code takes the ACPI global lock, reads the phase configuration (whose low bits
// are its own), keeps the lock for its hold time and writes the byte back before it lets go: a
// read-modify-write that loses whatever software wrote to the register in between. Software that
// reaches the regulator while the firmware is mid-sequence is a board event, counted for tests.
// The firmware's transfers take the controller's semaphore but bypass the driver, so the access
// log does not show them.
#include <cstdint>

#include "board/devices/smbus/smbus_controller.h"
#include "board/firmware/global_lock.h"
#include "board/firmware/periodic_job.h"
#include "board/machine/device.h"

namespace board {

class Machine;

class RegulatorService : public Device {
 public:
  RegulatorService(Machine& machine, GlobalLockAgent& lock, SmbusController& smbus);
  const char* name() const override { return "vr service"; }
  void powerOn() override;
  std::string summary() const override;

  // One round now, as the period would start it: false when the lock agent is already busy.
  bool run();
  bool midSequence() const { return midSequence_; }
  uint64_t rounds() const { return rounds_; }
  // Software transfers to the regulator while the firmware was mid-sequence.
  uint64_t intrusions() const { return intrusions_; }

 private:
  void drive();
  void finish();

  Machine& machine_;
  GlobalLockAgent& lock_;
  SmbusController& smbus_;
  bool midSequence_ = false;
  uint8_t phaseCfg_ = 0;
  uint64_t rounds_ = 0, intrusions_ = 0;
  uint64_t finishEvent_ = 0;

  // Knobs.
  uint32_t periodMs_ = 0;
  uint32_t holdMs_ = 2;

  PeriodicJob job_;
};

}  // namespace board

#pragma once
// The firmware as the second user of the ACPI global lock in the FACS. It can own the lock from
// power-on and let it go at a set time, and ask for it on a schedule of the board's clock: it
// takes a free lock, or sets Pending on an owned one and takes it when the owner signals the
// release. Every step it takes is a board event.
#include <cstdint>
#include <functional>
#include <vector>

#include "board/machine/device.h"

namespace board {

class Machine;
class AcpiTables;
class AcpiPm;

class GlobalLockAgent : public Device {
 public:
  GlobalLockAgent(Machine& machine, AcpiTables& tables, AcpiPm& pm);
  const char* name() const override { return "global-lock"; }
  void powerOn() override;
  std::string summary() const override;

  enum class Phase { Idle, Holding, Waiting };
  Phase phase() const { return phase_; }
  uint32_t word() const;

  // What the knobs schedule, callable by tests at any moment.
  void request();
  void release();
  // A request for a run-time service of the firmware: once the lock is taken (now, or after the
  // owner's release signal), `work` runs and the lock is kept for `holdMs` (0: for ever). False
  // when the firmware already holds or waits for the lock.
  bool request(uint32_t holdMs, std::function<void()> work);

 private:
  uint32_t exchange(uint32_t expected, uint32_t desired);
  void take();
  void onReleaseSignal();

  Machine& machine_;
  AcpiTables& tables_;
  AcpiPm& pm_;
  Phase phase_ = Phase::Idle;
  uint64_t releaseEvent_ = 0;
  uint32_t pendingHoldMs_ = 0;  // of the request being served
  std::function<void()> pendingWork_;

  bool holdsAtPowerOn_ = false;        // lock.firmware_holds
  uint32_t releaseAtMs_ = 0;           // lock.firmware_release_ms
  std::vector<uint64_t> requestAtMs_;  // lock.firmware_requests_ms
  uint32_t holdMs_ = 10;               // lock.firmware_hold_ms
};

}  // namespace board

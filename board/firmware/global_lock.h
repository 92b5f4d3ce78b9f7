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
  // Asks for the lock for work of the firmware's own: `whileHeld` runs once the lock is had,
  // which is kept holdMs (0: for ever) from then. False, nothing asked, while the firmware
  // already holds or waits for it.
  bool request(uint32_t holdMs, std::function<void()> whileHeld);

 private:
  uint32_t exchange(uint32_t expected, uint32_t desired);
  void take();
  void onReleaseSignal();

  Machine& machine_;
  AcpiTables& tables_;
  AcpiPm& pm_;
  Phase phase_ = Phase::Idle;
  uint64_t releaseEvent_ = 0;
  uint32_t requestHoldMs_ = 0;       // of the request in force
  std::function<void()> whileHeld_;  // of the request in force

  bool holdsAtPowerOn_ = false;        // lock.firmware_holds
  uint32_t releaseAtMs_ = 0;           // lock.firmware_release_ms
  std::vector<uint64_t> requestAtMs_;  // lock.firmware_requests_ms
  uint32_t holdMs_ = 10;               // lock.firmware_hold_ms
};

}  // namespace board

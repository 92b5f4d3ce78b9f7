/*
 * Runs timed rounds of read, hold and write-back on one regulator register under the global lock.
 * run() asks the lock agent, which calls drive() at once or when its wait ends; drive() saves the
 * byte in phaseCfg_ and schedules finish(), which writes it back and releases. midSequence_ marks
 * the time between.
 */
#include "board/firmware/regulator_service.h"

#include "board/machine/machine.h"
#include "regs/vr_regs.h"

namespace board {

using namespace vr;

RegulatorService::RegulatorService(Machine& machine, GlobalLockAgent& lock, SmbusController& smbus)
    : machine_(machine),
      lock_(lock),
      smbus_(smbus),
      job_(machine.clock(), periodMs_, PeriodicJob::Next::AfterRun, [this] { run(); }) {
  Knobs& k = machine.knobs();
  k.add("vr.firmware_period_ms", periodMs_,
        "the firmware drives the regulator under the global lock every this many milliseconds (0: never)");
  k.add("vr.firmware_hold_ms", holdMs_, "how long the firmware keeps the global lock for one round");
  smbus.host().observe([this](const SmbusTransfer& t) {
    if (!midSequence_ || t.address != VR_SMBUS_ADDRESS) return;
    ++intrusions_;
    machine_.event("vr service: software reached the regulator while the firmware held the global lock");
  });
  machine.add(*this);
}

void RegulatorService::powerOn() {
  midSequence_ = false;
  rounds_ = intrusions_ = 0;
  finishEvent_ = 0;
  job_.start();
}

std::string RegulatorService::summary() const {
  if (!periodMs_) return "the firmware leaves the regulator alone at run time";
  return "the firmware drives the regulator every " + std::to_string(periodMs_) + " ms for " + std::to_string(holdMs_) +
         " ms";
}

bool RegulatorService::run() {
  // The agent refuses while it holds or waits, but its release() is public: this check keeps a new
  // round from overlapping one whose lock was let go early.
  if (midSequence_) return false;
  // Held for ever by the agent: this service lets go itself, after its write-back.
  return lock_.request(0, [this] { drive(); });
}

void RegulatorService::drive() {
  ++rounds_;
  if (!smbus_.host().firmwareReadByte(VR_SMBUS_ADDRESS, VR_PHASE_CFG, phaseCfg_)) {
    machine_.event("vr service: smbus host in use, round skipped");
    // No timer ends a hold of 0, so without this call the lock would stay held and later rounds
    // would be refused.
    lock_.release();
    return;
  }
  midSequence_ = true;
  finishEvent_ = machine_.clock().after(holdMs_, [this] { finish(); });
}

void RegulatorService::finish() {
  finishEvent_ = 0;
  if (!smbus_.host().firmwareWriteByte(VR_SMBUS_ADDRESS, VR_PHASE_CFG, phaseCfg_))
    machine_.event("vr service: smbus host in use, phase configuration not written back");
  // Cleared before the release, so that transfers the release prompts do not count as intrusions.
  midSequence_ = false;
  lock_.release();
}

}  // namespace board

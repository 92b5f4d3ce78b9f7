/*
 * Plays the firmware's side of a lock word shared with software. request() swaps Owned into a free
 * word and goes on to take(), or marks an owned word Pending and leaves take() to
 * onReleaseSignal(). release() clears both bits and returns to Idle. phase_ gates these steps, so
 * one request at a time is in force.
 */
#include "board/firmware/global_lock.h"

#include "board/devices/acpi_pm.h"
#include "board/firmware/acpi_tables.h"
#include "board/machine/machine.h"

namespace board {

GlobalLockAgent::GlobalLockAgent(Machine& machine, AcpiTables& tables, AcpiPm& pm)
    : machine_(machine), tables_(tables), pm_(pm) {
  Knobs& k = machine.knobs();
  k.add("lock.firmware_holds", holdsAtPowerOn_, "the firmware owns the ACPI global lock at power-on");
  k.add("lock.firmware_release_ms", releaseAtMs_,
        "board time at which the firmware lets go of the lock it held from power-on (0: never)");
  k.add("lock.firmware_requests_ms", requestAtMs_,
        "board times at which the firmware asks for the lock (comma-separated milliseconds)");
  k.add("lock.firmware_hold_ms", holdMs_, "how long the firmware keeps a lock it asked for (0: for ever)");
  pm.onLockReleaseSignal([this] { onReleaseSignal(); });
  machine.add(*this);
}

std::string GlobalLockAgent::summary() const {
  return holdsAtPowerOn_ ? "firmware owns the lock at power-on" : "firmware leaves the lock free at power-on";
}

uint32_t GlobalLockAgent::word() const { return __atomic_load_n(tables_.globalLockWord(), __ATOMIC_SEQ_CST); }

// The lock word is shared with software through a plain mapping, so the firmware changes it
// with the same atomic exchange the other agents use. Returns the value found.
uint32_t GlobalLockAgent::exchange(uint32_t expected, uint32_t desired) {
  // On failure the builtin stores the current value in expected, on success it leaves it alone: a
  // result equal to the argument means the swap was made.
  __atomic_compare_exchange_n(tables_.globalLockWord(), &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

void GlobalLockAgent::powerOn() {
  phase_ = Phase::Idle;
  releaseEvent_ = 0;
  whileHeld_ = nullptr;
  if (holdsAtPowerOn_) {
    exchange(word(), GLOBAL_LOCK_OWNED);
    phase_ = Phase::Holding;
    if (releaseAtMs_) releaseEvent_ = machine_.clock().schedule(releaseAtMs_, [this] { release(); });
  }
  // A request that comes due while the firmware holds or waits is dropped, not queued: with times
  // 5 and 8 and a hold of 10, a free lock is taken at 5 and kept to 15, and the request at 8 does
  // nothing.
  for (uint64_t at : requestAtMs_) machine_.clock().schedule(at, [this] { request(); });
}

void GlobalLockAgent::take() {
  phase_ = Phase::Holding;
  if (requestHoldMs_) releaseEvent_ = machine_.clock().after(requestHoldMs_, [this] { release(); });
  // Moved to a local and the member cleared before the call, because the work may itself release
  // the lock and make a new request, which fills whileHeld_ again.
  if (std::function<void()> work = std::move(whileHeld_)) {
    whileHeld_ = nullptr;
    work();
  }
}

void GlobalLockAgent::request() { request(holdMs_, nullptr); }

bool GlobalLockAgent::request(uint32_t holdMs, std::function<void()> whileHeld) {
  if (phase_ != Phase::Idle) return false;
  requestHoldMs_ = holdMs;
  whileHeld_ = std::move(whileHeld);
  // Software can change the word between the read and the swap; the loop then chooses again from
  // the value found, as an owned lock may have become free.
  for (uint32_t old = word();;) {
    bool owned = old & GLOBAL_LOCK_OWNED;
    uint32_t desired = owned ? old | GLOBAL_LOCK_PENDING : GLOBAL_LOCK_OWNED;
    uint32_t found = exchange(old, desired);
    if (found != old) {
      old = found;
      continue;
    }
    if (owned) {
      phase_ = Phase::Waiting;
      machine_.event("firmware: global lock busy, pending set");
    } else {
      machine_.event("firmware: took the global lock");
      take();
    }
    return true;
  }
}

void GlobalLockAgent::release() {
  if (phase_ != Phase::Holding) return;
  machine_.clock().cancel(releaseEvent_);
  releaseEvent_ = 0;
  uint32_t old = word();
  // A waiter can set Pending after the read. Retrying with the value found keeps that bit in old
  // for the test below.
  while (true) {
    uint32_t found = exchange(old, old & ~(GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING));
    if (found == old) break;
    old = found;
  }
  phase_ = Phase::Idle;
  machine_.event("firmware: released the global lock");
  // A waiter set Pending: tell it, as the firmware does, through GBL_STS.
  if (old & GLOBAL_LOCK_PENDING) {
    pm_.setStatus(PM1_STS_GBL);
    machine_.event("firmware: signalled the waiting owner (GBL_STS)");
  }
}

void GlobalLockAgent::onReleaseSignal() {
  machine_.event("firmware: saw the global lock release signal");
  if (phase_ != Phase::Waiting) return;
  uint32_t old = word();
  if (old & GLOBAL_LOCK_OWNED) return;  // released and taken again by someone else: keep waiting
  // A lost swap leaves the phase at Waiting, so the request stays in force for the next signal.
  if (exchange(old, GLOBAL_LOCK_OWNED) != old) return;
  machine_.event("firmware: took the global lock after the release signal");
  take();
}

}  // namespace board

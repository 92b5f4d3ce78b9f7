#pragma once
// The ACPI global lock in the firmware's FACS, shared with the firmware: taken around hardware
// sequences that the firmware also runs (Super I/O, hardware monitor, SMBus regulator).
#include <stdint.h>

namespace kestrel {

// The chipset's PM1a event block, as one 32-bit port value: PM1 status, then PM1 enable.
constexpr uint16_t PM1_STS = 0x00;             // byte port offset; write 1 to clear
constexpr uint8_t PM1_STS_GBL = 1u << 5;       // GBL_STS
constexpr uint16_t PM1_EN = 0x02;              // byte port offset
constexpr uint8_t PM1_EN_GBL = 1u << 5;        // GBL_EN
constexpr uint32_t PM1_EVT_GBL_EN = 1u << 21;  // GBL_EN in the 32-bit read of the block
constexpr uint16_t SMI_EN = 0x30;              // Intel chipsets, low byte
constexpr uint8_t SMI_EN_BIOS_RLS = 1u << 7;   // tells the firmware the lock was released

// The lock word at offset 16 of the FACS.
constexpr uint32_t FACS_GLOBAL_LOCK = 16;
constexpr uint32_t FACS_MAP_SIZE = 24;
constexpr uint32_t GLOBAL_LOCK_PENDING = 1u << 0;
constexpr uint32_t GLOBAL_LOCK_OWNED = 1u << 1;

constexpr uint32_t FADT_COPY_SIZE = 4096;
constexpr uint32_t GBL_EN_POLLS = 10000;
// What every lock user of the catalogue asks for.
constexpr uint32_t GLOBAL_LOCK_TRIES = 3000;

// The PM1a event block port, read from the FADT on first use (and again while it is 0).
uint16_t GetPm1EventPort();
// 1 once the firmware has enabled the global lock, 0 when `polls` ran out (0: no limit).
uint32_t WaitGlobalLockEnabled(uint32_t polls);
// 1 when the lock was taken within `tries` attempts (0: no limit). A caller that got 0 skips
// its sequence and does not release.
[[nodiscard]] uint32_t AcquireGlobalLock(uint32_t tries);
void ReleaseGlobalLock();

// The lock for the rest of a scope: taken as AcquireGlobalLock takes it, released when the scope
// ends, and only when it was had.
class ScopedGlobalLock {
 public:
  explicit ScopedGlobalLock(uint32_t tries) : held_(AcquireGlobalLock(tries) != 0) {}
  ~ScopedGlobalLock() {
    if (held_) ReleaseGlobalLock();
  }
  ScopedGlobalLock(const ScopedGlobalLock&) = delete;
  ScopedGlobalLock& operator=(const ScopedGlobalLock&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_;
};
// Forgets the port and the FACS address (a test that moves the tables).
void GlobalLockForget();

}  // namespace kestrel

#include "kestrel/firmware/global_lock.h"

#include "acpi/acpi_locator.h"
#include "kestrel/hw/io.h"
#include "win32/kernel32.h"

namespace kestrel {

namespace {

// One FADT copy, shared by both helpers. Fields beyond what the copy filled read as 0.
uint8_t fadtCopy[FADT_COPY_SIZE];
uint16_t pm1EventPort = 0;
uint32_t facsAddress = 0;

uint32_t FacsAddress() {
  if (!facsAddress) {
    if (!CopyAcpiTable(ACPI_SIGNATURE_FACP, fadtCopy, FADT_COPY_SIZE)) return 0;
    facsAddress = ReadLe32(fadtCopy + FADT_FIRMWARE_CTRL);
  }
  return facsAddress;
}

// The firmware changes the word from SMM at any moment: only a locked compare-and-exchange of
// all 32 bits may change it. Returns the value found.
uint32_t CompareExchange(volatile uint32_t* word, uint32_t expected, uint32_t desired) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

void SetPortBits(uint16_t port, uint8_t bits) { WritePortByte(port, ReadPortByte(port) | bits); }

}  // namespace

uint16_t GetPm1EventPort() {
  if (!pm1EventPort) {
    CopyAcpiTable(ACPI_SIGNATURE_FACP, fadtCopy, FADT_COPY_SIZE);
    pm1EventPort = static_cast<uint16_t>(ReadLe32(fadtCopy + FADT_PM1A_EVT_BLK));
  }
  return pm1EventPort;
}

uint32_t WaitGlobalLockEnabled(uint32_t polls) {
  for (uint32_t polled = 0;; ++polled) {
    if (ReadPortDword(GetPm1EventPort()) & PM1_EVT_GBL_EN) return 1;
    Sleep(1);
    if (polls && polled == polls) return 0;
  }
}

uint32_t AcquireGlobalLock(uint32_t tries) {
  if (!WaitGlobalLockEnabled(GBL_EN_POLLS)) return 0;
  uint32_t facs = FacsAddress();
  if (!facs) return 0;
  void* handle = nullptr;
  uint8_t* mapped = MapPhysical(facs, FACS_MAP_SIZE, &handle);
  if (!mapped) return 0;
  volatile uint32_t* word = reinterpret_cast<volatile uint32_t*>(mapped + FACS_GLOBAL_LOCK);

  uint32_t taken = 0;
  uint32_t old = *word;
  for (uint32_t attempt = 0; tries == 0 || attempt < tries; ++attempt) {
    if (attempt) Sleep(1);
    // An owned lock gets Pending, so that its owner signals the release; the other bits of
    // the word are not ours to keep.
    uint32_t expected = old;
    uint32_t desired = (expected & GLOBAL_LOCK_OWNED) ? GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING : GLOBAL_LOCK_OWNED;
    old = CompareExchange(word, expected, desired);
    if (old == expected && !(expected & GLOBAL_LOCK_OWNED)) {
      taken = 1;
      break;
    }
  }
  UnmapPhysical(handle, mapped);
  return taken;
}

void ReleaseGlobalLock() {
  uint32_t facs = FacsAddress();
  if (!facs) return;
  void* handle = nullptr;
  uint8_t* mapped = MapPhysical(facs, FACS_MAP_SIZE, &handle);
  if (!mapped) return;
  volatile uint32_t* word = reinterpret_cast<volatile uint32_t*>(mapped + FACS_GLOBAL_LOCK);

  uint32_t old = *word;
  for (uint32_t found; (found = CompareExchange(word, old, old & ~(GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING))) != old;)
    old = found;
  if (old & GLOBAL_LOCK_PENDING) {
    // The firmware waits for the lock: enable its GBL event, clear the status it reacts to,
    // then raise BIOS_RLS, which reaches it as an SMI.
    uint16_t port = GetPm1EventPort();
    SetPortBits(static_cast<uint16_t>(port + PM1_EN), PM1_EN_GBL);
    SetPortBits(static_cast<uint16_t>(port + PM1_STS), PM1_STS_GBL);
    SetPortBits(static_cast<uint16_t>(port + SMI_EN), SMI_EN_BIOS_RLS);
  }
  UnmapPhysical(handle, mapped);
}

void GlobalLockForget() {
  pm1EventPort = 0;
  facsAddress = 0;
  for (uint8_t& byte : fadtCopy) byte = 0;
}

}  // namespace kestrel

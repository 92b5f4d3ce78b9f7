#pragma once
// Natively one process loads the library many times, each time over a new board: what the
// library learned of the last one (its registered items, the arena, the trace, where the ACPI
// tables, the global lock, the mailbox and the SMBus controller are) is forgotten before a load.
#include "acpi/acpi_locator.h"
#include "brisol_native.h"
#include "kestrel/firmware/global_lock.h"
#include "kestrel/firmware/uefi_variable.h"
#include "kestrel/hw/smbus.h"
#include "kestrel/items/arena.h"
#include "win32/trace_sink.h"

inline void ForgetLoadedLibrary() {
  brisol::reset();
  kestrel::ArenaReset();
  win32::clearTrace();
  AcpiLocatorForget();
  kestrel::GlobalLockForget();
  kestrel::SmiMailboxForget();
  kestrel::SmbusForgetBase();
}

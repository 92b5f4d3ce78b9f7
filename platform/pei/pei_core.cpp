// The PEI core stand-in: reports the hand-off it received on the serial port and ends the run
// through the emulator's exit device, with one status when the hand-off holds together and
// another when it does not.
#include "kit/io_lib.h"
#include "kit/print.h"
#include "pi_hand_off.h"

namespace {

using kit::DebugPrint;

constexpr uint16_t EXIT_PORT = 0xF4;
constexpr uint8_t EXIT_HAND_OFF_OK = 0x10;   // the emulator exits with 0x21
constexpr uint8_t EXIT_HAND_OFF_BAD = 0x11;  // and with 0x23
constexpr int MAX_PPIS = 64;

bool sameGuid(const kit::GUID* a, const kit::GUID& b) {
  const auto* p = reinterpret_cast<const uint8_t*>(a);
  const auto* q = reinterpret_cast<const uint8_t*>(&b);
  for (int i = 0; i < 16; i++)
    if (p[i] != q[i]) return false;
  return true;
}

bool within(uint32_t base, uint32_t size, uint32_t outerBase, uint32_t outerSize) {
  return base >= outerBase && size <= outerSize && base - outerBase <= outerSize - size;
}

bool reportHandOff(const pi::EFI_SEC_PEI_HAND_OFF& h) {
  DebugPrint("PEI: hand-off DataSize %u\n", uint32_t(h.DataSize));
  DebugPrint("PEI: BootFirmwareVolumeBase %08x BootFirmwareVolumeSize %08x\n", h.BootFirmwareVolumeBase,
             h.BootFirmwareVolumeSize);
  DebugPrint("PEI: TemporaryRamBase %08x TemporaryRamSize %08x\n", h.TemporaryRamBase, h.TemporaryRamSize);
  DebugPrint("PEI: PeiTemporaryRamBase %08x PeiTemporaryRamSize %08x\n", h.PeiTemporaryRamBase, h.PeiTemporaryRamSize);
  DebugPrint("PEI: StackBase %08x StackSize %08x\n", h.StackBase, h.StackSize);
  bool ok = h.DataSize == sizeof(pi::EFI_SEC_PEI_HAND_OFF);
  ok = ok && *reinterpret_cast<const uint32_t*>(uintptr_t(h.BootFirmwareVolumeBase) + pi::FV_SIGNATURE_OFFSET) ==
                 pi::FV_SIGNATURE;
  ok = ok && within(h.PeiTemporaryRamBase, h.PeiTemporaryRamSize, h.TemporaryRamBase, h.TemporaryRamSize) &&
       within(h.StackBase, h.StackSize, h.TemporaryRamBase, h.TemporaryRamSize) &&
       (h.PeiTemporaryRamBase + h.PeiTemporaryRamSize <= h.StackBase ||
        h.StackBase + h.StackSize <= h.PeiTemporaryRamBase);
  if (!ok) DebugPrint("PEI: the hand-off record is inconsistent\n");
  return ok;
}

bool reportPpis(const pi::EFI_PEI_PPI_DESCRIPTOR* list, uint32_t bootFirmwareVolume) {
  bool coreLocation = false;
  for (int i = 0; i < MAX_PPIS; i++) {
    const auto& d = list[i];
    DebugPrint("PEI: PPI %d flags %08x %g at %08x\n", i, d.Flags, d.Guid, uint32_t(uintptr_t(d.Ppi)));
    if (sameGuid(d.Guid, pi::EFI_PEI_CORE_FV_LOCATION_PPI_GUID)) {
      uint32_t fv = static_cast<const pi::EFI_PEI_CORE_FV_LOCATION_PPI*>(d.Ppi)->PeiCoreFvLocation;
      DebugPrint("PEI: PEI core volume %08x\n", fv);
      coreLocation = fv == bootFirmwareVolume;
    }
    if (d.Flags & pi::EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      if (!coreLocation) DebugPrint("PEI: no PEI core location in the PPI list\n");
      return coreLocation;
    }
  }
  DebugPrint("PEI: the PPI list does not end\n");
  return false;
}

}  // namespace

extern "C" void PeiCoreEntry(const pi::EFI_SEC_PEI_HAND_OFF* secCoreData, const pi::EFI_PEI_PPI_DESCRIPTOR* ppiList) {
#ifdef PEI_RAISES_EXCEPTION
  // For the boot tests: a fault while the SEC core's exception vectors are still loaded.
  asm volatile("ud2");
#endif
  DebugPrint("PEI: entered, hand-off at %08x, PPI list at %08x\n", uint32_t(uintptr_t(secCoreData)),
             uint32_t(uintptr_t(ppiList)));
  bool ok = reportHandOff(*secCoreData);
  ok = reportPpis(ppiList, secCoreData->BootFirmwareVolumeBase) && ok;
  DebugPrint("PEI: %a\n", ok ? "hand-off accepted" : "hand-off refused");
  kit::IoWrite8(EXIT_PORT, ok ? EXIT_HAND_OFF_OK : EXIT_HAND_OFF_BAD);
  for (;;) asm volatile("cli; hlt");
}

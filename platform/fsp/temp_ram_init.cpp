// The stand-in for the silicon vendor's TempRamInit on the emulated machine: checks the
// parameter block, reports it, and sets up the power-management I/O block that the SEC core's
// timer needs. The status it returns is chosen when the module is built.
#include "fspt_upd.h"
#include "kit/io_lib.h"
#include "kit/print.h"
#include "pm_regs.h"

#ifndef TEMP_RAM_INIT_STATUS
#define TEMP_RAM_INIT_STATUS 0
#endif

namespace {

using kit::DebugPrint;

struct TempRamInitFrame {
  uint32_t returnAddress;
  const fsp::FSPT_UPD* upd;
};

bool signatureValid(const fsp::FSPT_UPD& upd) {
  for (int i = 0; i < 8; i++)
    if (upd.Signature[i] != fsp::FSPT_UPD_SIGNATURE[i]) return false;
  return true;
}

// The ACPI power-management block at PM_IO_BASE on whichever south bridge the machine has.
void enablePowerManagementIo() {
  for (const auto& bridge : pm::BRIDGES) {
    uint32_t address = kit::PciAddress(0, bridge.device, bridge.function, 0);
    if (kit::PciRead32(address) != bridge.vendorDevice) continue;
    kit::PciWrite32(address | bridge.baseRegister, pm::PM_IO_BASE | 1);
    uint32_t control = kit::PciAddress(0, bridge.device, bridge.function, bridge.enableRegister);
    kit::PciWrite32(control, kit::PciRead32(control) | bridge.enableBit);
    DebugPrint("FSP-T: power-management I/O at %04x on %02x.%x\n", pm::PM_IO_BASE, bridge.device, bridge.function);
    return;
  }
  DebugPrint("FSP-T: no power-management function found\n");
}

}  // namespace

// Read by the entry code, which needs the range before it has a stack.
extern "C" const uint32_t fsp_temp_ram[2] = {fsp::TEMP_RAM_BASE, fsp::TEMP_RAM_END};

extern "C" uint32_t TempRamInit(const TempRamInitFrame* frame) {
  const fsp::FSPT_UPD* upd = frame->upd;
  DebugPrint("FSP-T: TempRamInit frame %08x return %08x UPD %08x\n", uint32_t(uintptr_t(frame)), frame->returnAddress,
             uint32_t(uintptr_t(upd)));
  if (!upd || !signatureValid(*upd)) {
    DebugPrint("FSP-T: the parameter block carries no ADLUPD_T signature\n");
    return fsp::EFI_INVALID_PARAMETER;
  }
  DebugPrint("FSP-T: UPD microcode %08x size %08x, code %08x size %08x\n", upd->MicrocodeRegionBase,
             upd->MicrocodeRegionSize, upd->CodeRegionBase, upd->CodeRegionSize);
  enablePowerManagementIo();
  uint32_t status = TEMP_RAM_INIT_STATUS;
  DebugPrint("FSP-T: temporary RAM %08x-%08x, status %08x\n", fsp::TEMP_RAM_BASE, fsp::TEMP_RAM_END, status);
  return status;
}

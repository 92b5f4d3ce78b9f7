/*
 * Fills the bridge's registers at power-on and places it, and the graphics function if the knob
 * asks for it, in the configuration window. One knob drives the two registers and the window entry
 * together, so software gets the same answer from each.
 */
#include "board/devices/pci/host_bridge.h"

#include "board/devices/pci/pci_regs.h"
#include "board/machine/machine.h"

namespace board {

using namespace pci;

HostBridge::HostBridge(Machine& machine, PcieWindow& window)
    : PciFunction(VENDOR_INTEL, HOST_BRIDGE_DEVICE_ID, 0x060000),
      window_(window),
      igd_(VENDOR_INTEL, IGD_DEVICE_ID, 0x030000) {
  machine.knobs().add("igd.present", igdPresent_, "the processor has integrated graphics enabled");
  machine.add(*this);
}

void HostBridge::powerOn() {
  set(HOSTBRIDGE_PCIEXBAR, 4, uint32_t(PCIE_WINDOW_BASE) | PCIEXBAR_EN);
  set(HOSTBRIDGE_GGC, 4, igdPresent_ ? 0x000001C0 : 0x000001C0 | GGC_IVD);
  set(HOSTBRIDGE_DEVEN, 4, igdPresent_ ? 0x0000001F : 0x0000001F & ~DEVEN_D2EN);
  window_.attach(0, 0, 0, *this);
  if (igdPresent_) {
    window_.attach(0, 2, 0, igd_);
  } else {
    // Removes an entry that an earlier power-on with the knob set may have left; erasing an absent
    // one does nothing.
    window_.detach(0, 2, 0);
  }
}

std::string HostBridge::summary() const {
  return igdPresent_ ? "0:0.0, integrated graphics at 0:2.0" : "0:0.0, integrated graphics disabled";
}

}  // namespace board

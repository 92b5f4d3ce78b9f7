#pragma once
// The processor's host bridge at 0:0.0 and the integrated graphics device at 0:2.0. Whether the
// graphics device is there is a knob: without it the bridge reports it disabled and 0:2.0 is
// absent from the window.
#include "board/devices/pci/pci_function.h"
#include "board/devices/pci/pcie_window.h"
#include "board/machine/device.h"

namespace board {

class Machine;

class HostBridge : public Device, public PciFunction {
 public:
  HostBridge(Machine& machine, PcieWindow& window);
  const char* name() const override { return "host bridge"; }
  void powerOn() override;
  std::string summary() const override;
  bool igdPresent() const { return igdPresent_; }

 private:
  PcieWindow& window_;
  PciFunction igd_;
  bool igdPresent_ = true;
};

}  // namespace board

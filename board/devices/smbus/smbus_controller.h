#pragma once
// The chipset's SMBus host controller at PCI 0:31.4: the configuration space that tells software
// the I/O base (SMB_BASE), and the host interface engine decoded at that base. The bus behind it
// is where the board's SMBus devices attach.
#include <string>

#include "board/devices/pci/pci_function.h"
#include "board/devices/pci/pcie_window.h"
#include "board/devices/smbus/smbus_bus.h"
#include "board/devices/smbus/smbus_host.h"
#include "board/machine/device.h"

namespace board {

class Machine;

class SmbusController : public Device, public PciFunction, public IoDevice {
 public:
  SmbusController(Machine& machine, PcieWindow& window);
  const char* name() const override { return "smbus host"; }
  void powerOn() override;
  std::string summary() const override;
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  SmbusBus& bus() { return bus_; }
  SmbusHost& host() { return host_; }
  uint16_t base() const { return base_; }

 private:
  // The host interface answers at its base only while I/O decoding is enabled in PCI_COMMAND.
  bool decoding() const;

  Machine& machine_;
  PcieWindow& window_;
  SmbusBus bus_;
  SmbusHostConfig config_;
  SmbusHost host_;

  // Knobs.
  uint16_t base_;
  bool hidden_ = false;
  std::string fault_ = "none";
  uint32_t firmwareHoldsMs_ = 0;
  bool firmwareBusy_ = false;
};

}  // namespace board

#pragma once
// PCI configuration mechanism 1: an address written to 0xCF8 (enable bit, bus, device,
// function, register) selects a dword that 0xCFC-0xCFF reach, on the same functions as the
// enhanced window. It works before the window is set up, which is why the boot code uses it.
#include <cstdint>

#include "board/devices/pci/pcie_window.h"
#include "board/machine/device.h"

namespace board {

class Machine;

namespace pci {
constexpr uint16_t CONFIG_ADDRESS = 0xCF8, CONFIG_DATA = 0xCFC;
constexpr uint32_t CONFIG_ADDRESS_ENABLE = 1u << 31;
}  // namespace pci

class PciConfigPorts : public Device, public IoDevice {
 public:
  PciConfigPorts(Machine& machine, PcieWindow& window);
  const char* name() const override { return "pci config ports"; }
  std::string summary() const override { return "0xCF8 address, 0xCFC data"; }
  void powerOn() override { state_ = {}; }
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

 private:
  struct State {
    uint32_t address = 0;
  };
  // The window offset the data port reaches, or nothing while the enable bit is clear.
  bool target(uint16_t port, uint64_t& offset) const;

  PcieWindow& window_;
  State state_;
};

}  // namespace board

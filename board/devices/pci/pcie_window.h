#pragma once
// The PCI Express enhanced configuration window at 0xC0000000: bus, device and function select
// a 4 KiB configuration space. A function that is not present reads all ones.
#include <cstdint>
#include <map>

#include "board/devices/pci/pci_function.h"
#include "board/machine/device.h"

namespace board {

class Machine;

class PcieWindow : public Device, public MmioDevice {
 public:
  explicit PcieWindow(Machine& machine);
  const char* name() const override { return "pcie window"; }
  std::string summary() const override;

  void attach(unsigned bus, unsigned device, unsigned function, PciFunction& f);
  void detach(unsigned bus, unsigned device, unsigned function);
  PciFunction* function(unsigned bus, unsigned device, unsigned function) const;

  uint32_t mmioRead(uint64_t offset, unsigned width) override;
  void mmioWrite(uint64_t offset, unsigned width, uint32_t value) override;
  void mmioReadWords(uint64_t offset, uint32_t* out, uint64_t count) override;

 private:
  std::map<uint32_t, PciFunction*> functions_;  // keyed by the function's window offset >> 12
};

}  // namespace board

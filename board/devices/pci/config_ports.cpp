/*
 * Turns port accesses into configuration accesses: software first stores an address, then reads or
 * writes the data ports, and each data access becomes an offset handed to the enhanced window. The
 * stored address is the one piece of state here and stays until the next address store, so
 * repeated data accesses reach the same dword.
 */
#include "board/devices/pci/config_ports.h"

#include "board/devices/pci/pci_regs.h"
#include "board/machine/machine.h"

namespace board {

using namespace pci;

PciConfigPorts::PciConfigPorts(Machine& machine, PcieWindow& window) : window_(window) {
  machine.io().claim(CONFIG_ADDRESS, 4, *this, "pci config address");
  machine.io().claim(CONFIG_DATA, 4, *this, "pci config data");
  machine.add(*this);
}

bool PciConfigPorts::target(uint16_t port, uint64_t& offset) const {
  uint32_t a = state_.address;
  if (!(a & CONFIG_ADDRESS_ENABLE)) return false;
  // The port number supplies the byte lane. Address 0x8000FA04 through port 0xCFE gives device 31,
  // function 2, register 4 + 2, so offset 0xFA006.
  offset = pcieOffset(a >> 16 & 0xFF, a >> 11 & 0x1F, a >> 8 & 7) | (a & 0xFC) | (port - CONFIG_DATA);
  return true;
}

uint32_t PciConfigPorts::ioRead(uint16_t port, unsigned width) {
  if (port < CONFIG_DATA) return port == CONFIG_ADDRESS && width == 4 ? state_.address : allOnes(width);
  uint64_t offset;
  return target(port, offset) ? window_.mmioRead(offset, width) : allOnes(width);
}

void PciConfigPorts::ioWrite(uint16_t port, unsigned width, uint32_t value) {
  if (port < CONFIG_DATA) {
    // Only a dword store to 0xCF8 is an address; byte stores there go elsewhere on a PC.
    if (port == CONFIG_ADDRESS && width == 4) state_.address = value & 0x80FFFFFC;
    return;
  }
  uint64_t offset;
  if (target(port, offset)) window_.mmioWrite(offset, width, value);
}

}  // namespace board

/*
 * Routes accesses in the window to the function that owns each 4 KiB page. The upper offset bits
 * look up a map that attach() and detach() maintain, and the low twelve bits become the register
 * offset. Reads of an empty page return ones and writes to it are dropped.
 */
#include "board/devices/pci/pcie_window.h"

#include <algorithm>
#include <cstdio>

#include "board/devices/pci/pci_regs.h"
#include "board/machine/machine.h"

namespace board {

using namespace pci;

PcieWindow::PcieWindow(Machine& machine) {
  machine.memory().addMmio(PCIE_WINDOW_BASE, PCIE_WINDOW_SIZE, *this, "pcie configuration");
  machine.add(*this);
}

std::string PcieWindow::summary() const {
  std::string out;
  char text[64];
  for (const auto& [key, f] : functions_) {
    // The key packs bus, device and function as 8, 5 and 3 bits, so 0xFC prints as 00:1f.4.
    std::snprintf(text, sizeof text, "%s%02x:%02x.%x %04x:%04x", out.empty() ? "" : ", ", key >> 8, (key >> 3) & 0x1F,
                  key & 7, f->get(PCI_VENDOR_ID, 2), f->get(PCI_DEVICE_ID, 2));
    out += text;
  }
  return out;
}

void PcieWindow::attach(unsigned bus, unsigned device, unsigned function, PciFunction& f) {
  // Attaching at an occupied place replaces the entry. The map holds a plain pointer and does not
  // own the function, which has to outlive its entry.
  functions_[uint32_t(pcieOffset(bus, device, function) >> 12)] = &f;
}

void PcieWindow::detach(unsigned bus, unsigned device, unsigned function) {
  functions_.erase(uint32_t(pcieOffset(bus, device, function) >> 12));
}

PciFunction* PcieWindow::function(unsigned bus, unsigned device, unsigned function) const {
  auto it = functions_.find(uint32_t(pcieOffset(bus, device, function) >> 12));
  return it == functions_.end() ? nullptr : it->second;
}

uint32_t PcieWindow::mmioRead(uint64_t offset, unsigned width) {
  auto it = functions_.find(uint32_t(offset >> 12));
  return it == functions_.end() ? allOnes(width) : it->second->configRead(offset & 0xFFF, width);
}

// One look-up per function's 4 KB: a mapping of a whole bus reads a million bytes, most of
// them of functions that are not there.
void PcieWindow::mmioReadWords(uint64_t offset, uint32_t* out, uint64_t count) {
  for (uint64_t i = 0; i < count;) {
    uint64_t at = offset + 4 * i;
    // Limits the run to the dwords left in this function's page. Four dwords from offset 0xFF8
    // split into two from this page and two from the next, which gets its own look-up.
    uint64_t inFunction = std::min<uint64_t>(count - i, (0x1000 - (at & 0xFFF)) / 4);
    auto it = functions_.find(uint32_t(at >> 12));
    for (uint64_t n = 0; n < inFunction; ++n, ++i)
      out[i] = it == functions_.end() ? 0xFFFFFFFFu : it->second->configRead((at & 0xFFF) + 4 * n, 4);
  }
}

void PcieWindow::mmioWrite(uint64_t offset, unsigned width, uint32_t value) {
  auto it = functions_.find(uint32_t(offset >> 12));
  if (it != functions_.end()) it->second->configWrite(offset & 0xFFF, width, value);
}

}  // namespace board

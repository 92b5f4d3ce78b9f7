/*
 * Turns bus, device, function and register into a physical address and reaches it through the
 * one-page memory helpers, so each access maps and unmaps its own page and nothing is kept between
 * calls. The two graphics probes build on these accessors and trace what they found.
 */
#include "kestrel/hw/pci.h"

#include "kestrel/hw/memory.h"
#include "kestrel/hw/trace.h"

namespace kestrel {

namespace {
// Folds every failure of the memory layer into HW_MAP_FAILED, so callers see just the two results
// the header promises.
uint32_t ConfigResult(uint32_t memoryResult) { return memoryResult == HW_SUCCESS ? HW_SUCCESS : HW_MAP_FAILED; }
}  // namespace

// `reg` must stay below 0x1000: higher bits would be ORed into the function number.
uint32_t PciReadByte(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint8_t* value) {
  return ConfigResult(MemReadByte(PciConfigAddress(bus, device, function, reg), value));
}
uint32_t PciReadWord(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint16_t* value) {
  return ConfigResult(MemReadWord(PciConfigAddress(bus, device, function, reg), value));
}
// `reg` must be a multiple of 4, as the access may not cross its page.
uint32_t PciReadDword(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t* value) {
  return ConfigResult(MemReadDword(PciConfigAddress(bus, device, function, reg), value));
}
uint32_t PciWriteByte(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint8_t value) {
  return ConfigResult(MemWriteByte(PciConfigAddress(bus, device, function, reg), value));
}
uint32_t PciWriteWord(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint16_t value) {
  return ConfigResult(MemWriteWord(PciConfigAddress(bus, device, function, reg), value));
}
uint32_t PciWriteDword(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t value) {
  return ConfigResult(MemWriteDword(PciConfigAddress(bus, device, function, reg), value));
}

// With ggc 0 and deven 0x10 the result is 1; ggc 0x2 gives 0 whatever deven holds.
void IsIgdEnabled(uint8_t* out) {
  // A register that cannot be read counts as 0, which reads as "not enabled".
  uint32_t ggc = 0, deven = 0;
  if (PciReadDword(0, 0, 0, HOSTBRIDGE_GGC, &ggc) != HW_SUCCESS) ggc = 0;
  if (PciReadDword(0, 0, 0, HOSTBRIDGE_DEVEN, &deven) != HW_SUCCESS) deven = 0;
  Trace("Reg50 = 0x%x.\n", ggc);
  Trace("Reg54 = 0x%x.\n", deven);
  *out = (ggc & GGC_IVD) == 0 && (deven & DEVEN_D2EN) != 0 ? 1 : 0;
}

// The caller must initialise `*out`, since the trace reads it even after a failed read.
void ReadIgdVendorId(uint16_t* out) {
  // On a failed read the result keeps what the caller put there, and it compares that.
  static_cast<void>(PciReadWord(0, IGD_DEVICE, 0, PCI_VENDOR_ID, out));
  Trace("IGD Present = 0x%x.\n", *out);
}

}  // namespace kestrel

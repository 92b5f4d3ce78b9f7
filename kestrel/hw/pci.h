#pragma once
// PCI Express configuration space through the enhanced configuration window, and the two
// probes of the integrated graphics device.
#include <stdint.h>

#include "kestrel/hw/hw_status.h"
#include "regs/pcie_regs.h"

namespace kestrel {

using pcie::PCIE_WINDOW_BASE;

constexpr uint32_t PciConfigAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  return PCIE_WINDOW_BASE | (bus & 0xFF) << 20 | (device & 0xFF) << 15 | (function & 0xFF) << 12 | (reg & 0xFFFF);
}

// Host bridge 0:0.0.
constexpr uint32_t HOSTBRIDGE_GGC = 0x50;    // graphics control
constexpr uint32_t GGC_IVD = 1u << 1;        //   integrated graphics disabled
constexpr uint32_t HOSTBRIDGE_DEVEN = 0x54;  // device enable
constexpr uint32_t DEVEN_D2EN = 1u << 4;     //   device 2 enabled
// Integrated graphics 0:2.0.
constexpr uint32_t IGD_DEVICE = 2;
constexpr uint32_t PCI_VENDOR_ID = 0x00;
constexpr uint16_t PCI_VENDOR_INTEL = 0x8086;

// HW_SUCCESS, or HW_MAP_FAILED when the window could not be reached.
[[nodiscard]] uint32_t PciReadByte(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint8_t* value);
[[nodiscard]] uint32_t PciReadWord(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint16_t* value);
[[nodiscard]] uint32_t PciReadDword(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t* value);
[[nodiscard]] uint32_t PciWriteByte(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint8_t value);
[[nodiscard]] uint32_t PciWriteWord(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint16_t value);
[[nodiscard]] uint32_t PciWriteDword(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t value);

// 1 when the host bridge reports the graphics device enabled, else 0 (also when unreadable).
void IsIgdEnabled(uint8_t* out);
// The graphics device's vendor identifier (0xFFFF when it is absent).
void ReadIgdVendorId(uint16_t* out);

}  // namespace kestrel

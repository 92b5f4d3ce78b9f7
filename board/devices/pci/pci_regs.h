#pragma once
// PCI configuration header and the host bridge and graphics registers the board models.
#include <cstdint>

#include "regs/pcie_regs.h"

namespace board::pci {

// Type 0 configuration header.
constexpr uint16_t PCI_VENDOR_ID = 0x00;
constexpr uint16_t PCI_DEVICE_ID = 0x02;
constexpr uint16_t PCI_COMMAND = 0x04;
constexpr uint16_t PCI_REVISION_ID = 0x08;
constexpr uint16_t PCI_CLASS_PROG = 0x09;  // programming interface, sub-class, base class above it
constexpr uint16_t PCI_HEADER_TYPE = 0x0E;
constexpr uint16_t PCI_BAR0 = 0x10;
constexpr uint16_t PCI_SUBSYSTEM_VENDOR_ID = 0x2C;
constexpr uint16_t PCI_CONFIG_SIZE = 0x1000;  // extended configuration space

constexpr uint16_t VENDOR_INTEL = 0x8086;

// Host bridge, 0:0.0.
constexpr uint16_t HOST_BRIDGE_DEVICE_ID = 0x4660;
constexpr uint16_t HOSTBRIDGE_GGC = 0x50;    // graphics control
constexpr uint32_t GGC_IVD = 1u << 1;        //   integrated graphics disabled (VGA disable)
constexpr uint16_t HOSTBRIDGE_DEVEN = 0x54;  // device enable
constexpr uint32_t DEVEN_D2EN = 1u << 4;     //   device 2 (integrated graphics) enabled
constexpr uint16_t HOSTBRIDGE_PCIEXBAR = 0x60;
constexpr uint32_t PCIEXBAR_EN = 1u << 0;

// Integrated graphics, 0:2.0.
constexpr uint16_t IGD_DEVICE_ID = 0x4680;

// The PCI Express enhanced configuration window, and a function's offset in it.
using pcie::PCIE_WINDOW_BASE;
using pcie::PCIE_WINDOW_SIZE;
constexpr uint64_t pcieOffset(unsigned bus, unsigned device, unsigned function) {
  return uint64_t(bus & 0xFF) << 20 | uint64_t(device & 0x1F) << 15 | uint64_t(function & 7) << 12;
}

}  // namespace board::pci

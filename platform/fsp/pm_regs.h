#pragma once
// Where the emulated machines' south bridges keep the ACPI power-management I/O base.
#include <stdint.h>

namespace pm {

constexpr uint16_t PM_IO_BASE = 0x1800;  // the ACPI timer then counts at 0x1808

struct PmBridge {
  uint8_t device, function;
  uint32_t vendorDevice;  // PCI register 0
  uint8_t baseRegister;   // PMBA / PMBASE
  uint8_t enableRegister;
  uint32_t enableBit;
};

constexpr PmBridge BRIDGES[] = {
    // dev fn  id           base  enable
    {1, 3, 0x71138086, 0x40, 0x80, 1u << 0},   // PIIX4 power management: PMREGMISC.PMIOSE
    {31, 0, 0x29188086, 0x40, 0x44, 1u << 7},  // ICH9 LPC bridge: ACPI_CNTL.ACPI_EN
};

}  // namespace pm

#pragma once
// GPIO lines: the Super I/O controller's pins (pin = group * 10 + bit) through its configuration
// registers, and the PCH's pads through their DW0 in the sideband register space. Nothing here
// takes a lock; callers that need one hold the ACPI global lock around the call.
#include <stdint.h>

#include "kestrel/hw/hw_status.h"

namespace kestrel {

class OemLib {
 public:
  // inOut 0 makes the pin an output driving `level`; nonzero makes it an input (level ignored).
  static void ConfigSioGpio(uint8_t pin, uint8_t inOut, uint8_t level);
  static bool ReadSioGpioLevel(uint8_t pin);
};

// The group's logical device and data register; false (outputs untouched) for a group past 9.
bool SioGpioGroupRegisters(uint8_t group, uint8_t* ldn, uint8_t* dataReg);

// Codes of PchGpioGetDirection.
constexpr uint8_t PCH_GPIO_BOTH_ENABLED = 0x00;
constexpr uint8_t PCH_GPIO_INPUT = 0x01;
constexpr uint8_t PCH_GPIO_BOTH_DISABLED = 0x03;
constexpr uint8_t PCH_GPIO_OUTPUT_LOW = 0x10;
constexpr uint8_t PCH_GPIO_OUTPUT_HIGH = 0x11;

// Physical address of the pad's DW0; 0 for a pad whose group is outside the group table.
uint32_t PchGpioPadToMmioAddress(uint32_t pad);
// HW_SUCCESS, or HW_MAP_FAILED when the pad is unknown or its register could not be reached; a
// read that failed is never followed by a write.
[[nodiscard]] uint32_t PchGpioSetInput(uint32_t pad);
[[nodiscard]] uint32_t PchGpioSetOutput(uint32_t pad, uint8_t level);
// 1 when the pad sees a high level; 0 also when it cannot be read.
uint8_t PchGpioGetInput(uint32_t pad);
// One of the codes above; an unreadable pad answers PCH_GPIO_BOTH_ENABLED, as a DW0 of 0 would.
uint8_t PchGpioGetDirection(uint32_t pad);

}  // namespace kestrel

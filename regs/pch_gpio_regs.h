#pragma once
// The PCH's GPIO communities in its sideband register space: each community answers at
// SBREG_BAR + (port ID << 16), and each pad owns 16 bytes (DW0-DW3) from its group's pad
// configuration offset on. Shared by the board model, the library's pad operations and the tests.
#include <cstdint>

namespace pch {

constexpr uint64_t SBREG_BAR = 0xE0000000;
constexpr uint64_t SBREG_SIZE = 0x1000000;
constexpr uint64_t sbregAddress(uint8_t portId, uint16_t offset) { return SBREG_BAR | uint64_t(portId) << 16 | offset; }

// Pad number: bits 23-16 group index, bits 7-0 pad within the group; the other bits are a tag.
constexpr unsigned padGroup(uint32_t pad) { return (pad >> 16) & 0xFF; }
constexpr unsigned padIndex(uint32_t pad) { return pad & 0xFF; }
constexpr uint32_t padKey(uint32_t pad) { return pad & 0x00FF00FF; }

struct GpioGroup {
  uint8_t portId;         // community sideband port
  uint16_t padCfgOffset;  // DW0 of the group's first pad
  uint8_t padCount;
};
constexpr GpioGroup GPIO_GROUPS[] = {
    {0x6E, 0x0700, 25}, {0x6E, 0x0890, 23}, {0x6E, 0x0A00, 12}, {0x6E, 0x0AC0, 27}, {0x6E, 0x0C70, 8},
    {0x6D, 0x0700, 24}, {0x6D, 0x0880, 8},  {0x6D, 0x0900, 24}, {0x6C, 0x0700, 17}, {0x6B, 0x0700, 9},
    {0x6B, 0x0790, 16}, {0x6B, 0x0890, 24}, {0x6B, 0x0A10, 84}, {0x6A, 0x0700, 8},  {0x6A, 0x0780, 23},
    {0x6A, 0x08F0, 15}, {0x6A, 0x09E0, 24}, {0x69, 0x0700, 25}, {0x69, 0x0890, 9},  {0x69, 0x0920, 14},
};
constexpr unsigned GPIO_GROUP_COUNT = sizeof(GPIO_GROUPS) / sizeof(GPIO_GROUPS[0]);
constexpr uint8_t GPIO_PORT_FIRST = 0x69, GPIO_PORT_LAST = 0x6E;
constexpr unsigned PAD_CFG_STRIDE = 16;

// Pad configuration DW0.
constexpr uint8_t PAD_CFG_DW0 = 0x0;
constexpr uint32_t PAD_CFG_DW0_GPIOTXSTATE = 1u << 0;  // level driven
constexpr uint32_t PAD_CFG_DW0_GPIORXSTATE = 1u << 1;  // level seen, read-only
constexpr uint32_t PAD_CFG_DW0_GPIOTXDIS = 1u << 8;
constexpr uint32_t PAD_CFG_DW0_GPIORXDIS = 1u << 9;
constexpr uint32_t PAD_CFG_DW0_PADRSTCFG_PLTRST = 1u << 30;
// Reset value: a GPIO input (output buffer off, input buffer on).
constexpr uint32_t PAD_CFG_DW0_RESET = PAD_CFG_DW0_PADRSTCFG_PLTRST | PAD_CFG_DW0_GPIOTXDIS;

// Pads the board wires to something.
constexpr uint32_t PAD_CHASSIS1_FAN_SENSE = 0x080B000D;  // high while the header is in PWM mode
constexpr uint32_t PAD_CHASSIS2_FAN_SENSE = 0x08070011;

}  // namespace pch

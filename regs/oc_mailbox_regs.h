#pragma once
// The overclocking mailbox in MSR_OC_MAILBOX: register layout, commands, domains, completion
// codes and the data words of each command. Shared by the board's model and the tuning items.
#include <cstdint>

namespace board::cpu {

// MSR_OC_MAILBOX, 64 bits.
constexpr uint64_t OC_MAILBOX_DATA_MASK = 0xFFFFFFFFull;  // bits 31:0 data word
constexpr unsigned OC_MAILBOX_COMMAND_SHIFT = 32;         // bits 39:32 command; completion code on return
constexpr unsigned OC_MAILBOX_PARAM1_SHIFT = 40;          // bits 47:40 domain
constexpr unsigned OC_MAILBOX_PARAM2_SHIFT = 48;          // bits 55:48
constexpr uint64_t OC_MAILBOX_RUN_BUSY = 1ull << 63;      // set to start; stays set while the command runs

// The upper half of the register without the run/busy bit.
constexpr uint32_t OC_COMMAND_WORD_RUN_BUSY = 1u << 31;
constexpr uint32_t ocCommandWord(uint8_t command, uint8_t param1 = 0, uint8_t param2 = 0) {
  return uint32_t(command) | uint32_t(param1) << 8 | uint32_t(param2) << 16;
}
constexpr uint64_t ocRequest(uint32_t commandWord, uint32_t data) {
  return uint64_t(commandWord | OC_COMMAND_WORD_RUN_BUSY) << 32 | data;
}
constexpr uint8_t ocCompletionCode(uint64_t msr) { return uint8_t(msr >> OC_MAILBOX_COMMAND_SHIFT); }

// Commands.
constexpr uint8_t OC_CMD_GET_CAPABILITIES = 0x01;  // param1 domain
constexpr uint8_t OC_CMD_GET_VF_SETTINGS = 0x10;   // param1 domain
constexpr uint8_t OC_CMD_SET_VF_SETTINGS = 0x11;   // param1 domain
constexpr uint8_t OC_CMD_GET_GLOBAL_CONFIG = 0x14;
constexpr uint8_t OC_CMD_SET_GLOBAL_CONFIG = 0x15;
constexpr uint8_t OC_CMD_AVX_RATIO_OFFSET = 0x1A;  // reads and writes, by the data word (below)

// Domains (param1).
constexpr uint8_t OC_DOMAIN_CORE = 0;  // also the performance-core ratio
constexpr uint8_t OC_DOMAIN_GT = 1;    // integrated graphics
constexpr uint8_t OC_DOMAIN_RING = 2;  // ring and cache
constexpr uint8_t OC_DOMAIN_SYSTEM_AGENT = 4;
constexpr uint8_t OC_DOMAIN_L2_ATOM = 5;  // efficient cores and their L2
constexpr unsigned OC_DOMAIN_COUNT = 6;

// Completion codes (bits 39:32 on return).
constexpr uint8_t OC_MBX_SUCCESS = 0x00;
constexpr uint8_t OC_MBX_OC_LOCKED = 0x01;  // set commands after the lock bit is set
constexpr uint8_t OC_MBX_INVALID_DOMAIN = 0x02;
constexpr uint8_t OC_MBX_MAX_RATIO_EXCEEDED = 0x03;
constexpr uint8_t OC_MBX_MAX_VOLTAGE_EXCEEDED = 0x04;
constexpr uint8_t OC_MBX_OC_NOT_SUPPORTED = 0x05;  // the domain or feature cannot be tuned
constexpr uint8_t OC_MBX_INVALID_COMMAND = 0x1F;

// OC_CMD_GET_CAPABILITIES data word.
constexpr uint32_t OC_CAP_MAX_RATIO_LIMIT_MASK = 0xFF;  // bits 7:0 highest ratio the domain takes
constexpr uint32_t OC_CAP_RATIO_OC_SUPPORTED = 1u << 8;
constexpr uint32_t OC_CAP_VOLTAGE_OVERRIDES_SUPPORTED = 1u << 9;
constexpr uint32_t OC_CAP_VOLTAGE_OFFSET_SUPPORTED = 1u << 10;

// OC_CMD_GET_VF_SETTINGS / OC_CMD_SET_VF_SETTINGS data word; voltages in units of 1/1024 V.
constexpr uint32_t OC_VF_MAX_RATIO_MASK = 0xFF;     // bits 7:0, 0 = the part's own limit
constexpr unsigned OC_VF_VOLTAGE_TARGET_SHIFT = 8;  // bits 19:8, unsigned, 0 = no target
constexpr uint32_t OC_VF_VOLTAGE_TARGET_MASK = 0xFFFu << OC_VF_VOLTAGE_TARGET_SHIFT;
constexpr uint32_t OC_VF_VOLTAGE_MODE_OVERRIDE = 1u << 20;  // 0 adaptive, 1 override
constexpr unsigned OC_VF_VOLTAGE_OFFSET_SHIFT = 21;         // bits 31:21, 11-bit two's complement
constexpr uint32_t OC_VF_VOLTAGE_OFFSET_MASK = 0x7FFu << OC_VF_VOLTAGE_OFFSET_SHIFT;
constexpr uint32_t OC_VF_MAX_VOLTAGE_TARGET = 0x800;  // 2.0 V: higher targets are refused

// OC_CMD_GET_GLOBAL_CONFIG / OC_CMD_SET_GLOBAL_CONFIG data word.
constexpr uint32_t OC_GLOBAL_CONFIG_BIT0 = 1u << 0;
constexpr uint32_t OC_GLOBAL_CONFIG_BIT1 = 1u << 1;
constexpr uint32_t OC_GLOBAL_CONFIG_BIT2 = 1u << 2;
constexpr uint32_t OC_GLOBAL_CONFIG_BIT3 = 1u << 3;
constexpr uint32_t OC_GLOBAL_CONFIG_DEFINED = 0xF;  // the other bits are reserved, read 0

// OC_CMD_AVX_RATIO_OFFSET data word. A request with data word 0 reads the offsets; any other data
// word writes them. Every answer carries OC_AVX_OFFSETS_REPORTED, so that a word read, changed and
// sent back always writes, even when it clears both offsets.
constexpr uint32_t OC_AVX_OFFSETS_REPORTED = 1u << 31;
constexpr unsigned OC_AVX2_RATIO_OFFSET_SHIFT = 5;  // bits 9:5, bins below the core ratio
constexpr uint32_t OC_AVX2_RATIO_OFFSET_MASK = 0x1Fu << OC_AVX2_RATIO_OFFSET_SHIFT;
constexpr unsigned OC_AVX512_RATIO_OFFSET_SHIFT = 10;  // bits 14:10
constexpr uint32_t OC_AVX512_RATIO_OFFSET_MASK = 0x1Fu << OC_AVX512_RATIO_OFFSET_SHIFT;

}  // namespace board::cpu

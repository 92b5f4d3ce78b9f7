#pragma once
// Graphics frequency registers in the memory controller hub's register window (MCHBAR), as the
// processor manuals name them. Ratios are in units of 50 MHz.
#include <cstdint>

namespace cpu {

constexpr uint64_t MCHBAR_BASE = 0xFEDC0000;

constexpr uint32_t MCHBAR_RP_STATE_LIMITS = 0x5994;    // graphics ratio request
constexpr uint32_t RP_STATE_LIMITS_RATIO_MASK = 0xFF;  //   bits 7:0, 0xFF = no request
constexpr uint8_t RP_STATE_NO_REQUEST = 0xFF;
constexpr uint32_t MCHBAR_RP_STATE_CAP = 0x5998;  // read-only
constexpr unsigned RP_STATE_CAP_RP0_SHIFT = 0;    //   bits 7:0 highest ratio
constexpr unsigned RP_STATE_CAP_RP1_SHIFT = 8;    //   bits 15:8 guaranteed ratio
constexpr unsigned RP_STATE_CAP_RPN_SHIFT = 16;   //   bits 23:16 lowest ratio

constexpr uint64_t GT_RP_STATE_LIMITS = MCHBAR_BASE + MCHBAR_RP_STATE_LIMITS;
constexpr uint64_t GT_RP_STATE_CAP = MCHBAR_BASE + MCHBAR_RP_STATE_CAP;

}  // namespace cpu

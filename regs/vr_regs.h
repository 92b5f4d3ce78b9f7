#pragma once
// The board's voltage-regulator controller on the SMBus (7-bit address 0x20): the processor's
// core and graphics rails, their load-line calibration and the power-phase settings.
#include <cstdint>

namespace vr {

constexpr uint8_t VR_SMBUS_ADDRESS = 0x20;

// Power-phase control.
constexpr uint8_t VR_PHASE_TH1 = 0x01;  // phase-add current thresholds
constexpr uint8_t VR_PHASE_TH2 = 0x02;
constexpr uint8_t VR_PHASE_TH3 = 0x03;
constexpr uint8_t VR_PHASE_TH4 = 0x04;
constexpr uint8_t VR_PHASE_CFG = 0x05;
constexpr uint8_t VR_PHASE_CFG_SHED_MASK =
    0x70;  //   bits 6:4 phase-shedding level; the other bits belong to the firmware
constexpr uint8_t VR_PHASE_TH5 = 0x06;
constexpr uint8_t VR_PHASE_GAIN_A = 0x0B;  // current-balance gains
constexpr uint8_t VR_PHASE_GAIN_B = 0x0C;

// Core rail.
constexpr uint8_t VR_CORE_OFFSET_PS0 = 0x07;  // signed offsets in 5 mV steps, one per power state;
constexpr uint8_t VR_CORE_OFFSET_PS1 = 0x08;  //   the rail runs in PS0, so PS0's offset is the one
constexpr uint8_t VR_CORE_OFFSET_PS2 = 0x09;  //   that shows on its output
constexpr uint8_t VR_CORE_OFFSET_PS3 = 0x0A;
constexpr uint8_t VR_CORE_LLC_A = 0x0D;  // load-line calibration, both loops; VR_LLC_CODES
constexpr uint8_t VR_CORE_LLC_B = 0x0E;
constexpr uint8_t VR_CORE_VID = 0x14;  // VID used while VR_MODE1_VID_OVERRIDE is set
constexpr uint8_t VR_CORE_MODE1 = 0x1D;
constexpr uint8_t VR_CORE_MODE2 = 0x1E;

// Graphics rail.
constexpr uint8_t VR_GFX_OFFSET_PS0 = 0x2B;
constexpr uint8_t VR_GFX_OFFSET_PS1 = 0x2C;
constexpr uint8_t VR_GFX_LLC = 0x2E;
constexpr uint8_t VR_GFX_VID = 0x32;
constexpr uint8_t VR_GFX_MODE1 = 0x39;
constexpr uint8_t VR_GFX_MODE2 = 0x3A;

// Mode register 1 (VR_CORE_MODE1, VR_GFX_MODE1).
constexpr uint8_t VR_MODE1_VID_MODE = 1u << 6;      // read-only strap: absolute-VID mode; clear: offset mode
constexpr uint8_t VR_MODE1_ALL_PHASE = 1u << 5;     // every phase stays on (core only)
constexpr uint8_t VR_MODE1_VID_OVERRIDE = 1u << 4;  // the VID register, not the processor's request, sets the rail
// Mode register 2 (VR_CORE_MODE2, VR_GFX_MODE2).
constexpr uint8_t VR_MODE2_OFFSET_EN = 1u << 5;  // add the PS0 offset register to the rail
constexpr uint8_t VR_MODE2_SHED_DIS = 1u << 4;   // no phase shedding at light load (core only)

// VIDs in 5 mV steps: VID 1 is 250 mV, VID 0 turns the rail off.
constexpr uint32_t VR_VID_STEP_MV = 5;
constexpr uint32_t vidMillivolts(uint8_t vid) { return vid ? 250 + (vid - 1u) * VR_VID_STEP_MV : 0; }

// Load-line calibration codes, level 1 first.
constexpr uint8_t VR_LLC_CODES[] = {0xEE, 0xCC, 0x99, 0x88, 0x66, 0x44, 0x22, 0x00};

}  // namespace vr

#pragma once
// The PCH's LPC/eSPI bridge (bus 0, device 31, function 0): its legacy decode registers and
// their mirrors in the DMI private register block.
#include <stdint.h>

namespace pch_lpc {

constexpr uint8_t LPC_BUS = 0, LPC_DEVICE = 31, LPC_FUNCTION = 0;

constexpr uint8_t PCI_DEVICE_ID = 0x02;  // u16

constexpr uint8_t LPC_IOD = 0x80;           // u16, I/O decode ranges
constexpr uint16_t IOD_COMA_MASK = 0x0007;  // serial port A range
constexpr uint16_t IOD_COMB_MASK = 0x0070;  // serial port B range
constexpr uint16_t IOD_COMB_SHIFT = 4;
// Range field values: 0 = 0x3F8, 1 = 0x2F8, 2 = 0x220, 3 = 0x228, 4 = 0x238, 5 = 0x2E8, 6 = 0x338,
// 7 = 0x3E8.
constexpr uint16_t IOD_RANGE_3F8 = 0, IOD_RANGE_2F8 = 1;
constexpr uint16_t IOD_COM_RANGE_BASE[8] = {0x3F8, 0x2F8, 0x220, 0x228, 0x238, 0x2E8, 0x338, 0x3E8};
constexpr uint16_t IOD_COM_RANGE_SIZE = 8;
constexpr uint16_t IOD_COMA_3F8_COMB_2F8 = IOD_RANGE_3F8 | IOD_RANGE_2F8 << IOD_COMB_SHIFT;  // 0x0010

constexpr uint8_t LPC_IOE = 0x82;       // u16, I/O decode enables
constexpr uint16_t IOE_CAE = 1u << 0;   // serial port A
constexpr uint16_t IOE_CBE = 1u << 1;   // serial port B
constexpr uint16_t IOE_KE = 1u << 10;   // keyboard controller 0x60/0x64
constexpr uint16_t IOE_MC = 1u << 11;   // microcontroller 0x62/0x66
constexpr uint16_t IOE_ME1 = 1u << 12;  // configuration port 0x2E/0x2F
constexpr uint16_t IOE_ME2 = 1u << 13;  // configuration port 0x4E/0x4F

constexpr uint8_t LPC_GEN1_DEC = 0x84;  // u32, generic I/O decode ranges 1 to 4, 4 bytes apart
constexpr int LPC_GEN_DEC_COUNT = 4;
constexpr uint32_t GEN_DEC_EN = 1u << 0;
constexpr uint32_t GEN_DEC_BASE_MASK = 0x0000FFFC;  // bits 15:2
constexpr uint32_t GEN_DEC_MASK_SHIFT = 18;         // bits 23:18: (length - 1) >> 2
constexpr uint32_t GEN_DEC_MASK_FIELD = 0x3Fu << GEN_DEC_MASK_SHIFT;
constexpr uint32_t GEN_DEC_MAX_LENGTH = 256;

constexpr uint8_t ESPI_IOE = 0xA0;  // u16, decode enables of the eSPI-attached device (read-only)

// The DMI private register block and the mirrors of the decode registers.
constexpr uint32_t PCH_DMI_BASE = 0xE0880000;
constexpr uint32_t PCH_DMI_SIZE = 0x10000;
constexpr uint32_t DMI_LPCIOD = 0x2770;            // u16
constexpr uint32_t DMI_LPCIOE = 0x2774;            // u16
constexpr uint32_t DMI_LPCGEN1 = 0x2730;           // u32, 4 bytes apart like the LPC registers
constexpr uint32_t DMI_LPCLOCK = 0x274C;           // u32, on the 600-series PCH
constexpr uint32_t LPCLOCK_DECODE_LOCK = 1u << 0;  // write-once: the mirrors refuse writes until reset

// Where each PCH generation keeps its decode lock, and whether its bridge is eSPI; a bridge
// not listed here (the emulators' have none at 0:31.0) has no lock and no eSPI device.
struct PchGeneration {
  uint16_t firstDeviceId, lastDeviceId;
  uint32_t lockOffset;
  uint32_t lockBit;
  bool espi;
};
constexpr PchGeneration PCH_GENERATIONS[] = {
    // device identifiers  lock register  lock bit             eSPI
    {0x7A80, 0x7A9F, DMI_LPCLOCK, LPCLOCK_DECODE_LOCK, true},  // 600 series desktop
    {0x4380, 0x439F, DMI_LPCLOCK, LPCLOCK_DECODE_LOCK, true},  // 500 series desktop
};

}  // namespace pch_lpc

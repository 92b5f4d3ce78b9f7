#pragma once
// The PCH's TCO watchdog block in I/O space (TCOBASE).
#include <stdint.h>

namespace pch_tco {

constexpr uint16_t TCO_BASE = 0x400, TCO_SIZE = 0x20;

constexpr uint16_t TCO1_CNT = TCO_BASE + 0x08;   // u16, TCO1 control
constexpr uint16_t TCO1_CNT_TMR_HLT = 1u << 11;  // halts the watchdog timer

}  // namespace pch_tco

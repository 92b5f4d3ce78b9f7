#pragma once
// The update mark: the update library holds CMOS byte 0x6E at 0x5A while the flash is neither the
// old firmware nor the new one, so that a start in between, and the tools, see the update
// unfinished. Plain constants, for the freestanding libraries and the boot modules.
#include <stdint.h>

namespace update_mark {

constexpr uint8_t CMOS_UPDATE_MARK = 0x6E;
constexpr uint8_t UPDATE_IN_PROGRESS = 0x5A;

}  // namespace update_mark

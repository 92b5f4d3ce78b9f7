#pragma once
// Library-wide graphics state shared by the CPU tuning and setup items, written by constructors
// during the start-up chains and read by later ones.
#include <stdint.h>

namespace kestrel {

// 1 while the integrated graphics device is taken to be present. It starts as 1 and nothing
// clears it; the graphics-ratio item sets it again when the device answers with its vendor.
extern uint8_t IGD_OR_OGD;

}  // namespace kestrel

#pragma once
// Library-wide graphics state shared by the CPU tuning and setup items, written by constructors
// during the start-up chains and read by later ones.
#include <stdint.h>

namespace kestrel {

// 1 while the integrated graphics device is taken to be present. It starts as 1; the graphics
// ratio item's constructor, the first to probe the device, sets it to what the host bridge
// reports (0 when the device is disabled).
extern uint8_t IGD_OR_OGD;

}  // namespace kestrel

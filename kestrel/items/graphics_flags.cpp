#include "kestrel/items/graphics_flags.h"

namespace kestrel {

uint8_t IGD_OR_OGD = 1;

}  // namespace kestrel

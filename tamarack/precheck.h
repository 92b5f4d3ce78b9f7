#pragma once
// Platform questions a host asks before an update.
#include <stdint.h>

#include "tamarack/status.h"

[[nodiscard]] STATUS pre_check(int32_t type, uint32_t* out);

#pragma once
// Everything inside the library, for its tests, fuzzers and benchmarks.
#include "tamarack/digest.h"
#include "tamarack/flash_channel.h"
#include "tamarack/platform.h"
#include "tamarack/precheck.h"
#include "tamarack/state.h"
#include "tamarack/status.h"
#include "tamarack/update.h"
#include "tamarack/validation.h"

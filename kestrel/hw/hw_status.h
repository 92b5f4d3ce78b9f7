#pragma once
// Results of the hardware helpers: 0 or a UEFI-style error code of the 32-bit build.
#include <stdint.h>

namespace kestrel {

constexpr uint32_t HW_SUCCESS = 0;
constexpr uint32_t HW_MAP_FAILED = 0x80000002;    // no mapping, or a read-back mismatch
constexpr uint32_t HW_DEVICE_ERROR = 0x80000007;  // an SMBus device did not answer
constexpr uint32_t HW_TIMEOUT = 0x80000012;       // a mailbox did not complete

}  // namespace kestrel

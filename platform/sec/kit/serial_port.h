#pragma once
// Debug text out of the first serial port, polled.
#include <stddef.h>
#include <stdint.h>

namespace kit {

void SerialPortWrite(const char* bytes, size_t length);

}  // namespace kit

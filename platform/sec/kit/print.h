#pragma once
// Formatted debug text to the serial port: %d %u %x %X %c %a %s %p, width and zero padding,
// l or ll for 64-bit values, %g for a GUID (pointer to its 16 bytes), %r for a status code's name.
#include <stdarg.h>
#include <stdint.h>

namespace kit {

// The compiler cannot check these formats: %a, %g and %r differ from printf's.
void DebugPrint(const char* format, ...);
void DebugVPrint(const char* format, va_list args);

struct GUID {
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
};
static_assert(sizeof(GUID) == 16);

// The name of a status code ("Success", "Not Found", ...), or nullptr for an unknown one.
const char* StatusName(uint32_t status);

}  // namespace kit

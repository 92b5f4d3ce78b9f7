#pragma once
// The library's trace lines: its own small formatter into one static buffer, handed straight to
// the debugger output. Every variable argument is 32 bits (a number, a character, a text pointer).
#include <stdarg.h>
#include <stdint.h>

namespace kestrel {

constexpr uint32_t TRACE_BUFFER_SIZE = 128;  // 127 characters and the terminator

// The result stays valid until the next call. A null format gives "Null".
const char* TraceFormat(const char* format, ...);
const char* TraceFormatV(const char* format, va_list args);

// OutputDebugStringA(TraceFormat(format, ...)).
void Trace(const char* format, ...);

}  // namespace kestrel

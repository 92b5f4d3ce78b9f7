#include "kestrel/hw/trace.h"

#include "win32/kernel32.h"

namespace kestrel {

namespace {

char traceBuffer[TRACE_BUFFER_SIZE];

// One call's output: characters past the buffer's last text position are dropped.
struct TraceOutput {
  uint32_t length = 0;
  void put(char c) {
    if (length < TRACE_BUFFER_SIZE - 1) traceBuffer[length++] = c;
  }
};

// Digits most significant first, preceded by fill up to the width.
void PutNumber(TraceOutput& out, uint32_t value, uint32_t base, uint32_t width, char fill) {
  char digits[10];
  uint32_t n = 0;
  do {
    uint32_t d = value % base;
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    value /= base;
  } while (value != 0);
  for (uint32_t i = n; i < width; ++i) out.put(fill);
  while (n > 0) out.put(digits[--n]);
}

}  // namespace

const char* TraceFormatV(const char* format, va_list args) {
  if (!format) return "Null";
  TraceOutput out;
  for (const char* p = format; *p; ++p) {
    if (*p == '\n') {
      out.put('\r');
      out.put('\n');
      continue;
    }
    if (*p == '\r') continue;
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    char fill = ' ';
    while (p[1] == '0') {
      fill = '0';
      ++p;
    }
    uint32_t width = 0;
    // No field is wider than the buffer: a longer width would only spin on dropped fill.
    while (p[1] >= '1' && p[1] <= '9') {
      width = width * 10 + static_cast<uint32_t>(p[1] - '0');
      if (width > TRACE_BUFFER_SIZE) width = TRACE_BUFFER_SIZE;
      ++p;
    }
    if (width == 0) width = 1;
    char conversion = *++p;
    if (conversion == '\0') break;
    switch (conversion) {
      case 'x':
      case 'X': PutNumber(out, va_arg(args, uint32_t), 16, width, fill); break;
      case 'u': PutNumber(out, va_arg(args, uint32_t), 10, width, fill); break;
      case 'd': {
        int32_t v = va_arg(args, int32_t);
        if (v < 0) out.put('-');
        PutNumber(out, v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), 10, width, fill);
        break;
      }
      case 'c': out.put(static_cast<char>(va_arg(args, uint32_t) & 0xFF)); break;
      case 's': {
        const char* s = va_arg(args, const char*);
        // A null text prints nothing rather than faulting the host.
        for (; s && *s; ++s) out.put(*s);
        break;
      }
      case '%': out.put('%'); break;
      default: break;
    }
  }
  traceBuffer[out.length] = '\0';
  return traceBuffer;
}

const char* TraceFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* text = TraceFormatV(format, args);
  va_end(args);
  return text;
}

void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  OutputDebugStringA(TraceFormatV(format, args));
  va_end(args);
}

}  // namespace kestrel

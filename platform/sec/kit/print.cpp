/*
 * Formats printf-like text and sends it to the serial port without a heap or state shared between
 * calls. DebugPrint passes its arguments to DebugVPrint, which walks the format once and hands
 * each piece to an Out object on its own stack. Out sends its buffer when another character finds
 * it full, and a last flush sends the remainder before the call returns.
 */
#include "print.h"

#include "serial_port.h"

namespace kit {

namespace {

constexpr uint32_t ERROR_BIT = 0x80000000u;

// Error codes 1 to 33 by number; 29 and 30 have no name of their own.
const char* const ERROR_NAMES[] = {
    "Success",          "Load Error",           "Invalid Parameter",
    "Unsupported",      "Bad Buffer Size",      "Buffer Too Small",
    "Not Ready",        "Device Error",         "Write Protected",
    "Out of Resources", "Volume Corrupt",       "Volume Full",
    "No Media",         "Media changed",        "Not Found",
    "Access Denied",    "No Response",          "No mapping",
    "Time out",         "Not started",          "Already started",
    "Aborted",          "ICMP Error",           "TFTP Error",
    "Protocol Error",   "Incompatible Version", "Security Violation",
    "CRC Error",        "End of Media",         "Reserved (29)",
    "Reserved (30)",    "End of File",          "Invalid Language",
    "Compromised Data",
};
const char* const WARNING_NAMES[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Warning File System",
    "Warning Reset Required",
};

// Collects output in a small buffer so that the port sees whole runs of text.
class Out {
 public:
  void put(char c) {
    if (n_ == sizeof(buf_)) flush();
    buf_[n_++] = c;
  }
  void text(const char* s, int width, bool left) {
    int len = 0;
    while (s[len]) len++;
    if (!left)
      for (int i = len; i < width; i++) put(' ');
    for (int i = 0; i < len; i++) put(s[i]);
    if (left)
      for (int i = len; i < width; i++) put(' ');
  }
  // Digits are produced lowest first and printed in reverse; the do loop makes zero print one
  // digit. The sign counts towards width and goes before zero padding but after spaces: -5 in
  // width 4 gives "-005" or "  -5".
  void number(uint64_t v, unsigned base, bool upper, int width, char pad, bool negative) {
    char digits[24];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      // Division of a 64-bit value by 10 or 16 without the compiler's run-time helpers.
      uint64_t q = 0, r = 0;
      // Binary long division, highest bit first. r is below base before each shift, so one
      // subtraction is enough. For 13 by 10, r runs 1, 3, 6, 13; the last step leaves digit 3 and
      // quotient 1.
      for (int bit = 63; bit >= 0; bit--) {
        r = r << 1 | ((v >> bit) & 1);
        if (r >= base) {
          r -= base;
          q |= uint64_t(1) << bit;
        }
      }
      digits[n++] = set[r];
      v = q;
    } while (v && n < int(sizeof(digits)));
    if (negative && pad == '0') put('-');
    for (int i = n + (negative ? 1 : 0); i < width; i++) put(pad);
    if (negative && pad != '0') put('-');
    while (n) put(digits[--n]);
  }
  void flush() {
    SerialPortWrite(buf_, n_);
    n_ = 0;
  }

 private:
  char buf_[64];
  size_t n_ = 0;
};

void guid(Out& out, const GUID* g) {
  out.number(g->data1, 16, false, 8, '0', false);
  out.put('-');
  out.number(g->data2, 16, false, 4, '0', false);
  out.put('-');
  out.number(g->data3, 16, false, 4, '0', false);
  out.put('-');
  // The dash before the third byte splits data4 into the last two groups, of 4 and 12 digits.
  for (int i = 0; i < 8; i++) {
    if (i == 2) out.put('-');
    out.number(g->data4[i], 16, false, 2, '0', false);
  }
}

}  // namespace

const char* StatusName(uint32_t status) {
  // The top bit selects the table and the rest is the index: 0x8000000E is "Not Found", while 2 is
  // "Warning Delete Failure". An error bit with code 0 has no name.
  uint32_t code = status & ~ERROR_BIT;
  if (status & ERROR_BIT)
    return code && code < sizeof(ERROR_NAMES) / sizeof(*ERROR_NAMES) ? ERROR_NAMES[code] : nullptr;
  return code < sizeof(WARNING_NAMES) / sizeof(*WARNING_NAMES) ? WARNING_NAMES[code] : nullptr;
}

void DebugVPrint(const char* format, va_list args) {
  Out out;
  for (const char* f = format; *f; f++) {
    if (*f != '%') {
      out.put(*f);
      continue;
    }
    f++;
    bool left = false, wide = false;
    char pad = ' ';
    // Flags are read in a fixed order: '-', then '0', then the width. The left flag affects text,
    // not numbers.
    if (*f == '-') left = true, f++;
    if (*f == '0') pad = '0', f++;
    int width = 0;
    while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    if (*f == 'l') {
      wide = true;
      f++;
      if (*f == 'l') f++;
    }
    switch (*f) {
      case 'd': {
        int64_t v = wide ? va_arg(args, int64_t) : va_arg(args, int32_t);
        out.number(v < 0 ? uint64_t(-v) : uint64_t(v), 10, false, width, pad, v < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v = wide ? va_arg(args, uint64_t) : va_arg(args, uint32_t);
        out.number(v, *f == 'u' ? 10 : 16, *f == 'X', width, pad, false);
        break;
      }
      case 'p': out.number(uint32_t(uintptr_t(va_arg(args, void*))), 16, false, 8, '0', false); break;
      case 'c': out.put(char(va_arg(args, int))); break;
      case 'a':
      case 's': {
        const char* s = va_arg(args, const char*);
        out.text(s ? s : "<null string>", width, left);
        break;
      }
      case 'g': guid(out, va_arg(args, const GUID*)); break;
      // A status without a name is printed as eight uppercase hex digits.
      case 'r': {
        uint32_t status = va_arg(args, uint32_t);
        const char* name = StatusName(status);
        if (name)
          out.text(name, width, left);
        else
          out.number(status, 16, true, 8, '0', false);
        break;
      }
      case '%': out.put('%'); break;
      // A format ending in '%' steps back one character, so the loop's increment lands on the
      // terminator and not beyond it.
      case '\0': f--; break;
      // An unknown conversion is echoed and consumes no argument.
      default:
        out.put('%');
        out.put(*f);
        break;
    }
  }
  out.flush();
}

void DebugPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DebugVPrint(format, args);
  va_end(args);
}

}  // namespace kit

// A DLL without a run-time library: the compiler still emits calls to these for record copies
// and clears, and each freestanding DLL links this one provider of them.
#include <stddef.h>

#include "freestanding/bytes.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t length) {
  CopyBytes(destination, source, static_cast<uint32_t>(length));
  return destination;
}

void* memset(void* destination, int value, size_t length) {
  return FillBytes(destination, static_cast<uint8_t>(value), static_cast<uint32_t>(length));
}

void* memmove(void* destination, const void* source, size_t length) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  if (to > from) {
    // CopyBytes runs last byte first, which is right for a move upwards.
    CopyBytes(destination, source, static_cast<uint32_t>(length));
  } else {
    for (size_t i = 0; i < length; ++i) to[i] = from[i];
  }
  return destination;
}

}  // extern "C"

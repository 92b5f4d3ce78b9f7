// The shipped DLLs have no run-time library: their entry point fills the board's texts, and the
// compiler's calls for record copies and clears land here.
#include <stddef.h>

#include "tamarack/bytes.h"
#include "tamarack/state.h"

#if defined(__i386__)
#define TAMARACK_ENTRY __attribute__((stdcall))
#else
#define TAMARACK_ENTRY
#endif

extern "C" {

int32_t TAMARACK_ENTRY DllMain(void*, uint32_t reason, void*) {
  if (reason == 1) tamarack_fill_board_texts();  // process attach
  return 1;
}

void* memcpy(void* destination, const void* source, size_t length) {
  copy_bytes(destination, source, uint32_t(length));
  return destination;
}

void* memset(void* destination, int value, size_t length) {
  fill_bytes(destination, uint8_t(value), uint32_t(length));
  return destination;
}

}  // extern "C"

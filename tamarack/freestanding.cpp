// The shipped DLLs have no run-time library and so no static constructors: their entry point
// fills the board's texts.
#include "tamarack/state.h"

#if defined(__i386__)
#define TAMARACK_ENTRY __attribute__((stdcall))
#else
#define TAMARACK_ENTRY
#endif

extern "C" int32_t TAMARACK_ENTRY DllMain(void*, uint32_t reason, void*) {
  if (reason == 1) tamarack_fill_board_texts();  // process attach
  return 1;
}

#include "kestrel/items/entry.h"

#include "kestrel/items/chain.h"

extern "C" {

int32_t KESTREL_API DllMain(void*, uint32_t reason, void*) {
  // Items are never unregistered: thread and detach notifications have nothing to do.
  if (reason == DLL_PROCESS_ATTACH_REASON) kestrel::RunGroupChains();
  return 1;
}

void KESTREL_API KestrelMain(uint32_t, uint32_t, uint32_t, uint32_t) {}
void KESTREL_API KestrelMainA(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { KestrelMain(a, b, c, d); }
void KESTREL_API KestrelMainW(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { KestrelMain(a, b, c, d); }

}  // extern "C"

#pragma once
// The library's entry point and its three exports (main, mainA, mainW in the shipped library).
#include <stdint.h>

#if defined(__i386__)
#define KESTREL_API __attribute__((stdcall))
#else
#define KESTREL_API
#endif

constexpr uint32_t DLL_PROCESS_DETACH_REASON = 0;
constexpr uint32_t DLL_PROCESS_ATTACH_REASON = 1;
constexpr uint32_t DLL_THREAD_ATTACH_REASON = 2;
constexpr uint32_t DLL_THREAD_DETACH_REASON = 3;

extern "C" {

// On process attach builds and registers the whole catalogue; always reports success.
int32_t KESTREL_API DllMain(void* instance, uint32_t reason, void* reserved);

// No work: whatever loaded the library has already run the entry point.
void KESTREL_API KestrelMain(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void KESTREL_API KestrelMainA(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void KESTREL_API KestrelMainW(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
}

#pragma once
/* The kernel32 functions the libraries call, declared as the system exports them. Windows
 * builds link the real kernel32; native builds link the stand-in beside this header. */
#include <stdint.h>

#if defined(__i386__)
#define KERNEL32_API __attribute__((stdcall))
#else
#define KERNEL32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KERNEL32_MODULE;
/* A procedure of unknown type; callers cast it to the type they looked up. */
typedef void(KERNEL32_API* KERNEL32_PROC)(void);
/* GetSystemFirmwareTable(provider, table id, buffer, size) -> bytes written or needed. */
typedef uint32_t(KERNEL32_API* GET_SYSTEM_FIRMWARE_TABLE_FN)(uint32_t provider, uint32_t id, void* buffer,
                                                             uint32_t size);

#if defined(_WIN32)
#define KERNEL32_IMPORT __declspec(dllimport)
#else
#define KERNEL32_IMPORT
#endif

KERNEL32_IMPORT KERNEL32_MODULE KERNEL32_API LoadLibraryA(const char* name);
KERNEL32_IMPORT KERNEL32_PROC KERNEL32_API GetProcAddress(KERNEL32_MODULE module, const char* name);
KERNEL32_IMPORT void KERNEL32_API Sleep(uint32_t milliseconds);
KERNEL32_IMPORT uint32_t KERNEL32_API GetTickCount(void);
KERNEL32_IMPORT void KERNEL32_API OutputDebugStringA(const char* text);

#ifdef __cplusplus
}
#endif

#pragma once
/* The Halvek I/O driver client library: ports, physical memory, MSRs and SMIs.
 * Calls use the Windows API calling convention. Physical addresses are as wide as a pointer
 * of the caller (32 bits in 32-bit programs, 64 in 64-bit ones). */
#include <stdint.h>

#if defined(__i386__)
#define HALVEK_API __attribute__((stdcall))
#else
#define HALVEK_API
#endif

/* Halvek.dll exports exactly the functions below and nothing else. */
#if defined(_WIN32) && defined(HALVEK_DLL_BUILD)
#define HALVEK_DECL __declspec(dllexport)
#else
#define HALVEK_DECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t HALVEK_PHYS;
typedef void* HALVEK_HANDLE;

/* The 17-byte progress record a host's callback receives, handed over by value. */
typedef struct HALVEK_PROGRESS_RECORD {
  uint8_t bytes[17];
} HALVEK_PROGRESS_RECORD;

/* A host's progress callback: it receives a pointer to Halvek's copy of the record. */
typedef void(HALVEK_API* HALVEK_PROGRESS_FN)(const HALVEK_PROGRESS_RECORD* record);

/* Results are non-zero on success. */
HALVEK_DECL uint32_t HALVEK_API GetPortVal(uint32_t port, uint32_t* value, uint32_t size);
HALVEK_DECL uint32_t HALVEK_API SetPortVal(uint32_t port, uint32_t value, uint32_t size);
/* registers: EAX, EBX, ECX, EDX, ESI, EDI, EBP as the processor holds them for the write. */
HALVEK_DECL uint32_t HALVEK_API SetPortValReg(uint32_t port, uint32_t value, uint32_t size, uint32_t* registers);
HALVEK_DECL uint8_t* HALVEK_API MapPhysToLin(HALVEK_PHYS physical, uint32_t size, HALVEK_HANDLE* handle);
HALVEK_DECL uint32_t HALVEK_API UnmapPhysicalMemory(HALVEK_HANDLE handle, uint8_t* linear);
HALVEK_DECL HALVEK_PHYS HALVEK_API AllocatePhysMemory(uint32_t size, HALVEK_HANDLE* allocation);
HALVEK_DECL uint32_t HALVEK_API FreePhysMemory(HALVEK_HANDLE allocation);
HALVEK_DECL uint32_t HALVEK_API Halvek_ReadMSR(uint32_t index, uint64_t* value);
HALVEK_DECL uint32_t HALVEK_API Halvek_WriteMSR(uint32_t index, uint64_t* value);
HALVEK_DECL uint32_t HALVEK_API SEG32_CALLBACK(uintptr_t callback, HALVEK_PROGRESS_RECORD record);

/* Offered by the board's driver only: what the board's processor answers to CPUID (regs:
 * EAX, EBX, ECX, EDX). A library looks it up by name and executes the instruction itself when
 * the driver has no such entry. */
HALVEK_DECL uint32_t HALVEK_API Halvek_Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t* regs);

#ifdef __cplusplus
}
#endif

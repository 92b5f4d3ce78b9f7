#pragma once
/* The Brisol item registrar. A library registers each item as three callbacks (describe, get,
 * set); a host enumerates the registered items and calls them. Calls into Brisol use the
 * Windows API calling convention; the item callbacks use the C convention and take one
 * record pointer (the item's descriptor for describe, its status record for get and set). */
#include <stdint.h>

#if defined(__i386__)
#define BRISOL_API __attribute__((stdcall))
#define BRISOL_CALLBACK_CONV __attribute__((cdecl))
#else
#define BRISOL_API
#define BRISOL_CALLBACK_CONV
#endif

/* Brisol.dll exports exactly the functions below and nothing else. */
#if defined(_WIN32) && defined(BRISOL_DLL_BUILD)
#define BRISOL_DECL __declspec(dllexport)
#else
#define BRISOL_DECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void(BRISOL_CALLBACK_CONV* BRISOL_CALLBACK)(void* record);

/* Adds an item; 1 when it was taken, 0 when a callback is null or the registrar is full. */
BRISOL_DECL uint32_t BRISOL_API Register(BRISOL_CALLBACK describe, BRISOL_CALLBACK get, BRISOL_CALLBACK set);

/* Host side: items in the order they were registered. Each call returns 0 when the index is
 * out of range or the record pointer is null, else 1 after calling the item. */
BRISOL_DECL uint32_t BRISOL_API Brisol_ItemCount(void);
BRISOL_DECL uint32_t BRISOL_API Brisol_Describe(uint32_t index, void* info);
BRISOL_DECL uint32_t BRISOL_API Brisol_GetItem(uint32_t index, void* status);
BRISOL_DECL uint32_t BRISOL_API Brisol_SetItem(uint32_t index, void* status);

#ifdef __cplusplus
}
#endif

#pragma once
// The board through the driver: physical buffers, port writes, SMIs, the buffers the firmware
// names in its DSDT and the variable service.
#include <stdint.h>

#include "halvek.h"
#include "regs/firmware_smi.h"

struct PHYS_BUFFER {
  HALVEK_PHYS physical;
  HALVEK_HANDLE allocation; /* non-null only when the library allocated it */
  HALVEK_HANDLE mapping;
  uint8_t* bytes;
  uint32_t size;
};
[[nodiscard]] bool phys_allocate(PHYS_BUFFER& buffer, uint32_t size); /* allocate and map */
[[nodiscard]] bool phys_map(PHYS_BUFFER& buffer, HALVEK_PHYS physical, uint32_t size);
void phys_release(PHYS_BUFFER& buffer); /* unmap, and free what was allocated */
inline uint32_t phys32(const PHYS_BUFFER& buffer) { return uint32_t(buffer.physical); }
/* The buffer the firmware names at `physical` (when `named`), or one of our own of that size. */
[[nodiscard]] bool named_or_allocated(PHYS_BUFFER& buffer, bool named, uint32_t physical, uint32_t size);

using firmware_smi::SMI_PORT;
constexpr HALVEK_PHYS FLASH_WINDOW_BASE = 0xFF000000;
void raise_smi(uint8_t value, uint32_t word1, uint32_t word2, uint32_t word4);
void post_code(uint8_t value);
void cmos_write(uint8_t index, uint8_t value);

/* The record behind a DSDT name, and the mappings that found it. */
struct DSDT_SEARCH {
  PHYS_BUFFER fadt, header, table, record;
};
[[nodiscard]] bool find_dsdt_record(const char tag[4], uint32_t size, DSDT_SEARCH& search);
void release_dsdt_search(DSDT_SEARCH& search);

/* The firmware's KPFB record, searched once per process; null when it publishes none. */
const uint8_t* kpfb_record();
/* The secure-update buffers, open for the life of the process once the flash channel opened. */
struct SECURE_BUFFERS {
  PHYS_BUFFER query, chunkRequest, chunkData, verifyRequest;
};
extern SECURE_BUFFERS secure_buffers;
[[nodiscard]] bool secure_buffers_open();

/* ---- variable channel ---- */
[[nodiscard]] bool var_channel_open();
bool var_channel_close();
uint64_t get_firmware_variable(const uint16_t* name, const uint8_t guid[16], uint32_t* attributes, uint64_t* size,
                               void* buffer);
uint64_t set_firmware_variable(const uint16_t* name, const uint8_t guid[16], uint32_t attributes, uint64_t size,
                               const void* data);
constexpr uint64_t VAR_NOT_PROCESSED = ~0ull;
constexpr uint64_t VAR_INVALID_PARAMETER = 0x8000000000000002ull;

void platform_forget(); /* a new board: what was found on the old one is stale */

#pragma once
/* The library's internal operations: platform access, validation, the update flow. */
#include <stdint.h>

#include "halvek.h"
#include "tamarack/tamarack.h"

/* ---- memory and text helpers (no run-time library) ---- */
void copy_bytes(void* to, const void* from, uint32_t length);
void fill_bytes(void* to, uint8_t value, uint32_t length);
bool equal_bytes(const void* a, const void* b, uint32_t length);
bool equal_text(const char* a, const char* b); /* terminators included */
uint32_t read32(const uint8_t* at);
uint16_t read16(const uint8_t* at);
void write32(uint8_t* at, uint32_t value);
/* Offset of the first `pattern` in `data`, or -1. */
int64_t find_bytes(const uint8_t* data, uint32_t length, const void* pattern, uint32_t patternLength);

void set_message(const char* text);

/* ---- module state shared by the entry points ---- */
extern uint32_t tamarack_flags;     /* flags word in force */
extern uintptr_t tamarack_callback; /* host progress callback value */
extern bool tamarack_flash_failed;  /* a refused erase or write, or a block that stayed wrong */
inline bool validating() { return (tamarack_flags & FLAG_VALIDATE_ONLY) != 0; }
inline uint32_t caller_word() { return ZUNA_caller_id & 0xFFFF; }
inline uint32_t caller_class() { return (ZUNA_caller_id >> 8) & 0xFF; }

/* ---- physical buffers ---- */
struct PHYS_BUFFER {
  HALVEK_PHYS physical;
  HALVEK_HANDLE allocation; /* non-null only when the library allocated it */
  HALVEK_HANDLE mapping;
  uint8_t* bytes;
  uint32_t size;
};
bool phys_allocate(PHYS_BUFFER& buffer, uint32_t size); /* allocate and map */
bool phys_map(PHYS_BUFFER& buffer, HALVEK_PHYS physical, uint32_t size);
void phys_release(PHYS_BUFFER& buffer); /* unmap, and free what was allocated */
inline uint32_t phys32(const PHYS_BUFFER& buffer) { return uint32_t(buffer.physical); }

constexpr uint16_t SMI_PORT = 0xB2;
constexpr uint16_t FLASH_COMMAND_PORT = 0xE0;
constexpr HALVEK_PHYS FLASH_WINDOW_BASE = 0xFF000000;
void raise_smi(uint8_t value, uint32_t word1, uint32_t word2, uint32_t word4);
void post_code(uint8_t value);
void cmos_write(uint8_t index, uint8_t value);

/* ---- flash channel ---- */
constexpr uint32_t FLASH_DATA_BUFFER_SIZE = 0x20000;
constexpr uint32_t FLASH_PARAMS_SIZE = 17;
constexpr uint8_t FLASH_BEGIN = 0x20, FLASH_READ = 0x21, FLASH_ERASE = 0x22, FLASH_WRITE = 0x23, FLASH_END = 0x24;
constexpr uint32_t FLASH_REQUEST_MERGED_NVRAM = 0x80000000;

#pragma pack(push, 1)
struct FLASH_CALLBACK_RECORD {
  uint32_t buffer;
  uint32_t offset;
  uint32_t count;
  uint32_t checksum;
  uint8_t command;
};
#pragma pack(pop)
static_assert(sizeof(FLASH_CALLBACK_RECORD) == 17, "the host's callback receives 17 bytes");
extern FLASH_CALLBACK_RECORD flash_callback_record;
extern bool flash_merge_flag;

uint32_t flash_channel_open();
void flash_channel_close();
const uint8_t* flash_window();      /* while the channel is open */
const uint8_t* flash_data_buffer(); /* while the channel is open */
void flash_begin();
void flash_read(uint32_t offset, uint32_t size);
void flash_erase(uint32_t offset, uint32_t size);
void flash_write(uint32_t offset, uint32_t size, const uint8_t* data);
void flash_end();
void flash_clear_nv();
void progress_callback();
uint32_t flash_checksum(const uint8_t* data, uint32_t size);

/* The secure-update buffers, open for the life of the process once the flash channel opened. */
struct SECURE_BUFFERS {
  PHYS_BUFFER query, chunkRequest, chunkData, verifyRequest;
};
extern SECURE_BUFFERS secure_buffers;
bool secure_buffers_open();

/* The record behind a DSDT name, and the mappings that found it. */
struct DSDT_SEARCH {
  PHYS_BUFFER fadt, header, table, record;
};
bool find_dsdt_record(const char tag[4], uint32_t size, DSDT_SEARCH& search);
void release_dsdt_search(DSDT_SEARCH& search);

/* ---- variable channel ---- */
bool var_channel_open();
bool var_channel_close();
uint64_t get_firmware_variable(const uint16_t* name, const uint8_t guid[16], uint32_t* attributes, uint64_t* size,
                               void* buffer);
uint64_t set_firmware_variable(const uint16_t* name, const uint8_t guid[16], uint32_t attributes, uint64_t size,
                               const void* data);
constexpr uint64_t VAR_NOT_PROCESSED = ~0ull;
constexpr uint64_t VAR_INVALID_PARAMETER = 0x8000000000000002ull;

/* ---- layout and validation ---- */
struct REGION {
  uint32_t offset;
  uint32_t size;
};
bool find_region(const char* name, REGION& region);
uint32_t read_identity_block(uint8_t out[157]);
int64_t find_identity_block(const uint8_t* data, uint32_t length);
bool check_flash_layout();
uint32_t board_checks(bool readBackOnly);
bool secure_update_supported();
bool load_capsule(const uint8_t* capsule, uint32_t size);
bool verify_capsule(uint32_t flags, uint32_t size);
uint32_t check_image(uint8_t*& image);
void tamarack_forget_secure_answer(); /* tests: a new board */

/* ---- update flow ---- */
/* The bytes at the start of a volume's first block that its verification leaves out. */
uint32_t verify_prefix(const uint8_t* data, uint32_t chunk);
/* The first "BSA_" block of a region: its length and data offset, when both lie inside. */
bool find_bsa(const uint8_t* region, uint32_t size, uint32_t& length, uint32_t& data);
/* The new image's NVRAM record block keeps its SICF record and takes the current block's other
 * records beside it, as many as fit; `scratch` holds a block's worth. */
struct NVRAM_RECORD {
  uint32_t at;
  uint32_t size;
};
bool find_sicf_record(const uint8_t* block, NVRAM_RECORD& sicf);
void merge_nvram_records(uint8_t* block, const uint8_t* current, const NVRAM_RECORD& sicf, uint8_t* scratch);

uint32_t run_update(uint8_t* image);
uint32_t read_back_image(uint8_t* buffer, uint32_t* length);
uint32_t pre_check(int32_t type, uint32_t* out);
void tamarack_fill_board_texts();
void tamarack_forget_platform(); /* tests: a new board */

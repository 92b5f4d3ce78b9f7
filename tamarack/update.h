#pragma once
// The flash update flow: the write sequence over the regions of a new ROM image, the carried
// board data and merged NVRAM records, and the read-back of the current flash.
#include <stdint.h>

#include "tamarack/status.h"

/* The bytes at the start of a volume's first block that its verification leaves out. */
[[nodiscard]] uint32_t verify_prefix(const uint8_t* data, uint32_t chunk);
/* The first "BSA_" block of a region: its length and data offset, when both lie inside. */
[[nodiscard]] bool find_bsa(const uint8_t* region, uint32_t size, uint32_t& length, uint32_t& data);
/* The new image's NVRAM record block keeps its SICF record and takes the current block's other
 * records beside it, as many as fit; `scratch` holds a block's worth. */
struct NVRAM_RECORD {
  uint32_t at;
  uint32_t size;
};
[[nodiscard]] bool find_sicf_record(const uint8_t* block, NVRAM_RECORD& sicf);
void merge_nvram_records(uint8_t* block, const uint8_t* current, const NVRAM_RECORD& sicf, uint8_t* scratch);

/* With the flash channel open: the capsule checks, then the write sequence. */
[[nodiscard]] STATUS run_update(uint8_t* capsule);
[[nodiscard]] STATUS read_back_image(uint8_t* buffer, uint32_t* length);

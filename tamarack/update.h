#pragma once
// The flash update flow: the write sequence over the regions of a new ROM image, the carried
// board data and merged NVRAM records, and the read-back of the current flash.
#include <stdint.h>

#include "formats/board_data.h"
#include "tamarack/status.h"

/* The bytes at the start of a volume's first block that its verification leaves out. */
[[nodiscard]] uint32_t verify_prefix(const uint8_t* data, uint32_t chunk);
/* The board's own data the update carries: the BSA_ block and the merged NVRAM records. */
using board_identity::find_bsa;
using board_identity::find_sicf_record;
using board_identity::merge_nvram_records;
using board_identity::NVRAM_RECORD;

/* With the flash channel open: the capsule checks, then the write sequence. */
[[nodiscard]] STATUS run_update(uint8_t* capsule);
[[nodiscard]] STATUS read_back_image(uint8_t* buffer, uint32_t* length);

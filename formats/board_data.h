#pragma once
// The board's own data that an update carries from the current flash into the new image: the
// serial data behind FV_US_MAIN's "BSA_" marker and the records of the NVRAM record block. The
// update library carries them and the firmware's flash service admits exactly what it carries, so
// both find and merge them here. Freestanding: plain loops, no run-time library.
#include <stdint.h>

#include "flash_layout.h"
#include "le.h"

namespace board_identity {

constexpr uint32_t NVRAM_BLOCK_HEADER = 8;
constexpr uint32_t NVRAM_RECORD_END = 0xFFFFFFFF;
constexpr uint32_t NVRAM_RECORD_SICF = 0x46434953; /* "SICF": the record the new image supplies */

constexpr uint32_t NVRAM_BLOCK_SIGNATURE = 0x42524E24; /* "$NRB" */
constexpr uint32_t NVRAM_BLOCK_REVISION = 1;
constexpr char BSA_MARKER[] = "BSA_"; /* four bytes, no terminator in the flash */

inline uint32_t le32_at(const uint8_t* at) { return formats::Le(at, 4); }

/* The block behind the first "BSA_" of a region: its length and data offset, if both lie inside. */
inline bool find_bsa(const uint8_t* region, uint32_t size, uint32_t& length, uint32_t& data) {
  for (uint32_t at = 0; at + 4 <= size; ++at) {
    if (region[at] != BSA_MARKER[0] || region[at + 1] != BSA_MARKER[1] || region[at + 2] != BSA_MARKER[2] ||
        region[at + 3] != BSA_MARKER[3])
      continue;
    if (uint64_t(at) + 8 > size) return false;
    length = le32_at(region + at + 4);
    data = at + 8;
    return length <= size - data;
  }
  return false;
}

/* Writes a "BSA_" block: the marker, the data's length and `length` bytes of data, the `serialSize`
 * bytes of the serial first and zeros behind them (serialSize <= length). `out` holds 8 + length
 * bytes. */
inline void write_bsa(uint8_t* out, uint32_t length, const uint8_t* serial, uint32_t serialSize) {
  for (uint32_t i = 0; i < 4; ++i) out[i] = BSA_MARKER[i];
  formats::PutLe(out + 4, length, 4);
  for (uint32_t i = 0; i < length; ++i) out[8 + i] = i < serialSize ? serial[i] : 0;
}

struct NVRAM_RECORD {
  uint32_t at;
  uint32_t size;
};

/* Size of the record at `at` of a record block of `blockSize` bytes, 0 at the end of the list or
 * when it would run past the block: a record running past the block ends the list, and neither it
 * nor what follows is the block's. A record is a u32 tag, a u32 length and the data, padded to 4
 * bytes. */
inline uint32_t nvram_record_size(const uint8_t* block, uint32_t blockSize, uint32_t at) {
  if (uint64_t(at) + 8 > blockSize || le32_at(block + at) == NVRAM_RECORD_END) return 0;
  uint32_t length = le32_at(block + at + 4);
  if (length > blockSize) return 0;
  uint32_t size = 8 + ((length + 3) & ~3u);
  return size <= blockSize - at ? size : 0;
}
inline uint32_t nvram_record_size(const uint8_t* block, uint32_t at) {
  return nvram_record_size(block, NVRAM_RECORD_BLOCK_SIZE, at);
}

/* Starts an erased record block of `blockSize` bytes with its header; records follow at
 * NVRAM_BLOCK_HEADER. */
inline void begin_nvram_block(uint8_t* block, uint32_t blockSize) {
  for (uint32_t i = 0; i < blockSize; ++i) block[i] = 0xFF;
  formats::PutLe(block, NVRAM_BLOCK_SIGNATURE, 4);
  formats::PutLe(block + 4, NVRAM_BLOCK_REVISION, 4);
}

/* Writes the record at `at` (its data padded with zeros to 4 bytes) and returns where the next one
 * goes; 0, with nothing written, when the record and the end tag behind it do not fit. */
inline uint32_t append_nvram_record(uint8_t* block, uint32_t blockSize, uint32_t at, uint32_t tag, const uint8_t* data,
                                    uint32_t length) {
  uint64_t next = uint64_t(at) + 8 + ((uint64_t(length) + 3) & ~uint64_t(3));
  if (next + 4 > blockSize) return 0;
  formats::PutLe(block + at, tag, 4);
  formats::PutLe(block + at + 4, length, 4);
  for (uint32_t i = 0; i < next - at - 8; ++i) block[at + 8 + i] = i < length ? data[i] : 0;
  return uint32_t(next);
}

/* Ends the list at `at` (where append_nvram_record said the next record goes). */
inline void end_nvram_block(uint8_t* block, uint32_t at) { formats::PutLe(block + at, NVRAM_RECORD_END, 4); }

inline bool find_sicf_record(const uint8_t* block, NVRAM_RECORD& sicf) {
  for (uint32_t at = NVRAM_BLOCK_HEADER, size; (size = nvram_record_size(block, at)); at += size)
    if (le32_at(block + at) == NVRAM_RECORD_SICF) {
      sicf = {at, size};
      return true;
    }
  return false;
}

/* The new image's block becomes the current block's header and records with the new image's SICF
 * record behind them: as many current records as fit beside it, the rest dropped. `scratch`
 * holds a block's worth. */
inline void merge_nvram_records(uint8_t* block, const uint8_t* current, const NVRAM_RECORD& sicf, uint8_t* scratch) {
  uint8_t* out = scratch;
  for (uint32_t i = 0; i < NVRAM_RECORD_BLOCK_SIZE; ++i) out[i] = 0xFF;
  for (uint32_t i = 0; i < NVRAM_BLOCK_HEADER; ++i) out[i] = current[i];
  uint32_t used = NVRAM_BLOCK_HEADER;
  for (uint32_t at = NVRAM_BLOCK_HEADER, size; (size = nvram_record_size(current, at)); at += size) {
    if (le32_at(current + at) == NVRAM_RECORD_SICF || used + size + sicf.size > NVRAM_RECORD_BLOCK_SIZE) continue;
    for (uint32_t i = 0; i < size; ++i) out[used + i] = current[at + i];
    used += size;
  }
  for (uint32_t i = 0; i < sicf.size; ++i) out[used + i] = block[sicf.at + i];
  for (uint32_t i = 0; i < NVRAM_RECORD_BLOCK_SIZE; ++i) block[i] = out[i];
}

}  // namespace board_identity

// The flash update flow: the fixed region sequence, the 4 KB compare/erase/write/verify loop,
// the carried board data and merged NVRAM records, and the read-back of the current flash.
#include "flash_layout.h"
#include "tamarack/internal.h"

namespace {

using board_identity::NVRAM_RECORD_BLOCK;
using board_identity::NVRAM_RECORD_BLOCK_SIZE;

constexpr uint32_t BLOCK = 4096;
constexpr uint32_t WRITE_RETRIES = 20;
constexpr uint32_t FVH_SIGNATURE = 0x4856465F; /* "_FVH" */
constexpr uint32_t FVH_AT = 40;
constexpr uint32_t FFS_FILE_HEADER_SIZE = 24;
constexpr uint32_t NVRAM_BLOCK_HEADER = 8;
constexpr uint32_t RECORD_END = 0xFFFFFFFF;
constexpr uint32_t RECORD_SICF = 0x46434953; /* "SICF" */
constexpr uint8_t FTM_GUID[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                                  0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
constexpr uint16_t FTM_NAME[] = {'F', 'T', 'M', 'A', 'c', 't', 'i', 'v', 'e', 'F', 'l', 'a', 'g', 0};

}  // namespace

// The bytes of the first chunk a firmware volume's verification leaves out: its header, the
// extension header and the first file header, which the firmware may rewrite. Never more than
// the chunk.
uint32_t verify_prefix(const uint8_t* data, uint32_t chunk) {
  if (chunk < 56 || read32(data + FVH_AT) != FVH_SIGNATURE) return 0;
  uint32_t prefix = read16(data + 48);
  uint16_t extension = read16(data + 52);
  if (extension && uint32_t(extension) + 20 <= chunk) prefix += read32(data + extension + 16);
  prefix += FFS_FILE_HEADER_SIZE;
  return prefix < chunk ? prefix : chunk;
}

// The block behind the first "BSA_" of a region: its length and data offset, if both lie inside.
bool find_bsa(const uint8_t* region, uint32_t size, uint32_t& length, uint32_t& data) {
  int64_t at = find_bytes(region, size, "BSA_", 4);
  if (at < 0 || uint64_t(at) + 8 > size) return false;
  length = read32(region + at + 4);
  data = uint32_t(at) + 8;
  return length <= size - data;
}

namespace {

// Size of the record at `at` of a record block, 0 at the end of the list or when it would
// run past the block.
uint32_t record_size(const uint8_t* block, uint32_t at) {
  if (at + 8 > NVRAM_RECORD_BLOCK_SIZE || read32(block + at) == RECORD_END) return 0;
  uint32_t length = read32(block + at + 4);
  if (length > NVRAM_RECORD_BLOCK_SIZE) return 0;
  uint32_t size = 8 + ((length + 3) & ~3u);
  return size <= NVRAM_RECORD_BLOCK_SIZE - at ? size : 0;
}

}  // namespace

bool find_sicf_record(const uint8_t* block, NVRAM_RECORD& sicf) {
  for (uint32_t at = NVRAM_BLOCK_HEADER, size; (size = record_size(block, at)); at += size)
    if (read32(block + at) == RECORD_SICF) {
      sicf = {at, size};
      return true;
    }
  return false;
}

void merge_nvram_records(uint8_t* block, const uint8_t* current, const NVRAM_RECORD& sicf, uint8_t* scratch) {
  uint8_t* out = scratch;
  fill_bytes(out, 0xFF, NVRAM_RECORD_BLOCK_SIZE);
  copy_bytes(out, current, NVRAM_BLOCK_HEADER);
  // The current records, as many as fit beside the new image's SICF record; the rest are dropped.
  uint32_t used = NVRAM_BLOCK_HEADER;
  for (uint32_t at = NVRAM_BLOCK_HEADER, size; (size = record_size(current, at)); at += size) {
    if (read32(current + at) == RECORD_SICF || used + size + sicf.size > NVRAM_RECORD_BLOCK_SIZE) continue;
    copy_bytes(out + used, current + at, size);
    used += size;
  }
  copy_bytes(out + used, block + sicf.at, sicf.size);
  copy_bytes(block, out, NVRAM_RECORD_BLOCK_SIZE);
}

namespace {

void count_blocks(uint32_t size) { ZUNA_block_count += size / BLOCK + (size % BLOCK ? 1 : 0); }

void skip_region(uint32_t size) {
  uint32_t target = ZUNA_block_count - (size / BLOCK + (size % BLOCK ? 1 : 0));
  while (ZUNA_block_count > target) {
    progress_callback();
    --ZUNA_block_count;
  }
  progress_callback();
}

// A piece that already reads erased through the window needs no erase request: the part would
// only spend an erase time on it.
void erase_unless_blank(uint32_t offset, uint32_t length) {
  const uint8_t* at = flash_window() + offset;
  for (uint32_t i = 0; i < length; ++i)
    if (at[i] != 0xFF) {
      flash_erase(offset, length);
      return;
    }
}

void erase_range(uint32_t offset, uint32_t length) {
  for (uint32_t done = 0; done < length; done += BLOCK)
    erase_unless_blank(offset + done, length - done < BLOCK ? length - done : BLOCK);
}

void write_blocks(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (validating()) {
    count_blocks(length);
    return;
  }
  const uint8_t* window = flash_window();
  bool first = true;
  while (length) {
    uint32_t chunk = length < BLOCK ? length : BLOCK;
    uint32_t retries = WRITE_RETRIES;
    for (;;) {
      // The last block is always written, equal or not.
      if (length > BLOCK && equal_bytes(window + offset, data, chunk)) {
        --ZUNA_block_count;
        progress_callback();
        break;
      }
      erase_unless_blank(offset, chunk);
      flash_write(offset, chunk, data);
      uint32_t skip = first ? verify_prefix(data, chunk) : 0;
      if (equal_bytes(window + offset + skip, data + skip, chunk - skip)) break;
      if (!retries) {
        tamarack_flash_failed = true;
        break;
      }
      --retries;
      ++ZUNA_block_count;
    }
    first = false;
    offset += chunk;
    data += chunk;
    length -= chunk;
  }
}

void update_region(uint8_t* image, const char* name) {
  REGION r;
  if (!find_region(name, r)) return;
  if (validating()) {
    count_blocks(r.size);
    return;
  }
  if (!equal_bytes(image + r.offset, flash_window() + r.offset, r.size))
    write_blocks(r.offset, image + r.offset, r.size);
  else
    skip_region(r.size);
}

void carry_bsa_block(uint8_t* image, const char* name) {
  REGION r;
  if (validating() || !find_region(name, r)) return;
  uint32_t currentLength, currentData, newLength, newData;
  const uint8_t* current = flash_window() + r.offset;
  if (!find_bsa(current, r.size, currentLength, currentData) ||
      !find_bsa(image + r.offset, r.size, newLength, newData) || currentLength != newLength)
    return;
  copy_bytes(image + r.offset + newData, current + currentData, currentLength);
}

bool merge_nvram_block(uint8_t* image) {
  uint8_t* block = image + NVRAM_RECORD_BLOCK;
  NVRAM_RECORD sicf;
  if (!find_sicf_record(block, sicf)) return false;
  PHYS_BUFFER merged;
  if (!phys_allocate(merged, NVRAM_RECORD_BLOCK_SIZE)) {
    phys_release(merged);
    return false;
  }
  merge_nvram_records(block, flash_window() + NVRAM_RECORD_BLOCK, sicf, merged.bytes);
  phys_release(merged);
  return true;
}

void set_us_main_signature(uint8_t* image, bool invalidate) {
  REGION r;
  if (validating() || !find_region("FV_US_MAIN", r)) return;
  write32(image + r.offset + FVH_AT, invalidate ? 0xFFFFFFFF : FVH_SIGNATURE);
}

void commit_us_main_signature(uint8_t* image) {
  if (validating()) {
    ++ZUNA_block_count;
    return;
  }
  REGION r;
  if (!find_region("FV_US_MAIN", r)) return;
  flash_write(r.offset + FVH_AT, 4, image + r.offset + FVH_AT);
  if (!equal_bytes(flash_window() + r.offset + FVH_AT, image + r.offset + FVH_AT, 4)) tamarack_flash_failed = true;
}

void post_region(uint8_t code, uint8_t* image, const char* name) {
  post_code(code);
  update_region(image, name);
}

}  // namespace

uint32_t run_update(uint8_t* image) {
  set_message("Image integrity check failed.");
  if (uint32_t result = check_image(image)) return result;
  uint32_t flags = tamarack_flags;
  bool validation = validating();
  bool selected = flags & FLAG_SELECTED_REGIONS, replaceUsMain = flags & FLAG_REPLACE_US_MAIN;
  uint32_t caller = caller_word();
  if (!validation && !(flags & FLAG_VERIFY_MODE_4) &&
      (caller == 0x0101 || caller == 0x0200 || caller == 0x0300 || caller_class() != 1))
    return 0;

  tamarack_flash_failed = false;
  set_message("Image outdated. ");
  post_code(0xF0);
  flash_begin();
  // ClearNV resets the variables at once, so the validation pass, which writes nothing, sends none.
  if ((flags & FLAG_CLEAR_NVRAM) && !validation) flash_clear_nv();
  if (!validation && !selected) {
    erase_range(0x500000, 0x30000);
    erase_range(0x530000, 0x30000);
  }
  if (!replaceUsMain) carry_bsa_block(image, "FV_US_MAIN");
  cmos_write(0x6E, 0x5A);
  if (!selected || replaceUsMain) {
    post_code(0xFE);
    set_us_main_signature(image, true);
    update_region(image, "FV_US_MAIN");
    set_us_main_signature(image, false);
  }
  if (!selected) {
    post_region(0xF1, image, "FV_BB");
    post_code(0xF2);
    update_region(image, "FV_FSP_S");
    update_region(image, "FV_FSP_M");
    update_region(image, "FV_FSP_T");
    post_region(0xF3, image, "FV_BB_AFTER_MEMORY_WRAPPER");
    post_region(0xF4, image, "FV_DATA");
    post_region(0xF5, image, "FV_US_MR_ROM");
    post_region(0xF8, image, "FV_MAIN");
  }
  if (!(flags & FLAG_WRITE_FV_BACKUP)) {
    if (merge_nvram_block(image)) {
      post_code(0xE1);
      flash_merge_flag = true;
      write_blocks(NVRAM_RECORD_BLOCK, image + NVRAM_RECORD_BLOCK, NVRAM_RECORD_BLOCK_SIZE);
      flash_merge_flag = false;
    }
  } else {
    post_region(0xE2, image, "FV_BACKUP");
  }
  if (!selected) post_region(0xF9, image, "FV_RESERVED");
  if (!selected || (flags & FLAG_CLEAR_NVRAM)) {
    post_region(0xFA, image, "NVRAM_BACKUP");
    post_region(0xFB, image, "NVRAM");
  }
  if (!selected || replaceUsMain) {
    post_code(0xFC);
    commit_us_main_signature(image);
  }
  if (!validation) ZUNA_block_count = 0;
  flash_end();
  post_code(0xFF);
  cmos_write(0x6E, 0);
  // Refused erases and writes, or blocks that never read back right: the flash is not the image.
  if (tamarack_flash_failed) {
    set_message("The flash could not be written. Do not restart; run the update again.");
    return ZUNA_ERR_FLASH_WRITE;
  }
  set_message("BIOS update successfully completed. ");
  if (!validation && (flags & FLAG_SET_FTM_ACTIVE)) {
    if (var_channel_open()) {
      uint8_t one = 1;
      set_firmware_variable(FTM_NAME, FTM_GUID, 7, 1, &one);
    }
    var_channel_close();
  }
  return 0;
}

uint32_t read_back_image(uint8_t* buffer, uint32_t* length) {
  set_message("Incorrect bios size in DMI.");
  if (!buffer || !length) return ZUNA_ERR_INVALID_ARGUMENT;
  if (*length < ZUNA_IMAGE_SIZE) return ZUNA_ERR_BUFFER_SIZE;
  if (uint32_t result = board_checks(true)) return result;
  if (uint32_t result = flash_channel_open()) return result;
  REGION me;
  uint32_t start = find_region("ME", me) ? me.size : 0;
  copy_bytes(buffer + start, flash_window() + start, ZUNA_IMAGE_SIZE - start);
  *length = ZUNA_IMAGE_SIZE;
  flash_channel_close();
  set_message("Image read successfully completed.");
  return 0;
}

// The flash update flow: the fixed region sequence, the 4 KB compare/erase/write/verify loop and
// its 64 KB erases, the carried board data and merged NVRAM records, and the read-back of the
// current flash.
#include "tamarack/update.h"

#include "flash_layout.h"
#include "formats/firmware_volume.h"
#include "freestanding/bytes.h"
#include "regs/update_mark.h"
#include "tamarack/flash_channel.h"
#include "tamarack/platform.h"
#include "tamarack/state.h"
#include "tamarack/validation.h"

namespace {

using board_identity::NVRAM_RECORD_BLOCK;
using board_identity::NVRAM_RECORD_BLOCK_SIZE;

constexpr uint32_t BLOCK = 4096;
constexpr uint32_t ERASE_BLOCK = 0x10000, PAGE = 256;
// The part's typical times: a 64 KB block erase takes little more than three 4 KB sector erases.
constexpr uint32_t SECTOR_ERASE_US = 45000, BLOCK_ERASE_US = 150000, PAGE_PROGRAM_US = 700;
constexpr uint32_t WRITE_RETRIES = 20;
using formats::FV_SIGNATURE_AT;
constexpr uint32_t FFS_FILE_HEADER_SIZE = 24;

}  // namespace

// The bytes of the first chunk a firmware volume's verification leaves out: its header, the
// extension header and the first file header, which the firmware may rewrite. Never more than
// the chunk.
uint32_t verify_prefix(const uint8_t* data, uint32_t chunk) {
  using formats::FV_EXT_HEADER;
  if (chunk < formats::FV_HEADER_MIN || !formats::HasVolumeSignature(data, chunk)) return 0;
  uint32_t prefix = ReadLe16(data + formats::FV_HEADER_LENGTH_AT);
  uint16_t extension = ReadLe16(data + formats::FV_EXT_HEADER_OFFSET_AT);
  if (extension && uint32_t(extension) + sizeof(FV_EXT_HEADER) <= chunk)
    prefix += ReadLe32(data + extension + offsetof(FV_EXT_HEADER, extHeaderSize));
  prefix += FFS_FILE_HEADER_SIZE;
  return prefix < chunk ? prefix : chunk;
}

namespace {

constexpr STATUS FLASH_FAILED = fail(ZUNA_ERR_FLASH_WRITE, messages::FLASH_WRITE);

uint32_t blocks_of(uint32_t size) { return size / BLOCK + (size % BLOCK ? 1 : 0); }

void count_blocks(uint32_t size) { ZUNA_block_count += blocks_of(size); }

void skip_region(uint32_t size) {
  uint32_t target = ZUNA_block_count - blocks_of(size);
  while (ZUNA_block_count > target) {
    progress_callback();
    --ZUNA_block_count;
  }
  progress_callback();
}

bool all_erased(const uint8_t* at, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (at[i] != 0xFF) return false;
  return true;
}

// A piece that already reads erased through the window needs no erase request: the part would
// only spend an erase time on it.
void erase_unless_blank(uint32_t offset, uint32_t length) {
  if (!all_erased(flash_window() + offset, length)) (void)flash_erase(offset, length);
}

// The pages of a 4 KB block of `data` a write programs: a page of all 0xFF changes no bit.
uint32_t pages_to_program(const uint8_t* data) {
  uint32_t pages = 0;
  for (uint32_t at = 0; at < BLOCK; at += PAGE) pages += !all_erased(data + at, PAGE);
  return pages;
}

// One erase of an aligned 64 KB block in place of the 4 KB ones it needs, when that costs the
// part less even after the pieces it clears needlessly, which hold their data already, are
// programmed again (`pagesAgain`). Both counts are of one block: no product overflows.
bool block_erase_pays(uint32_t sectorErases, uint32_t pagesAgain) {
  return sectorErases * SECTOR_ERASE_US > BLOCK_ERASE_US + pagesAgain * PAGE_PROGRAM_US;
}

bool whole_erase_block(uint32_t offset, uint32_t length) { return offset % ERASE_BLOCK == 0 && length >= ERASE_BLOCK; }

uint32_t pieces_not_blank(uint32_t offset) {
  uint32_t pieces = 0;
  for (uint32_t at = 0; at < ERASE_BLOCK; at += BLOCK) pieces += !all_erased(flash_window() + offset + at, BLOCK);
  return pieces;
}

// Each 4 KB piece that is not blank, or a 64 KB block whole where that is cheaper; a refused
// erase is put right when its region is written later.
void erase_range(uint32_t offset, uint32_t length) {
  for (uint32_t done = 0, piece; done < length; done += piece) {
    uint32_t at = offset + done, left = length - done;
    piece = left < BLOCK ? left : BLOCK;
    if (whole_erase_block(at, left) && block_erase_pays(pieces_not_blank(at), 0))
      (void)flash_erase(at, piece = ERASE_BLOCK);
    else
      erase_unless_blank(at, piece);
  }
}

// Weighs the whole 64 KB block at `offset` against the pieces of it that must be erased (those
// that differ from `data` and do not read blank; the block's last piece, when it ends the range,
// is written regardless) and erases it with one request when that is cheaper. True when it did.
bool erase_block_if_cheaper(uint32_t offset, const uint8_t* data, bool endsRange) {
  const uint8_t* window = flash_window() + offset;
  uint32_t erases = 0, pagesAgain = 0;
  for (uint32_t at = 0; at < ERASE_BLOCK; at += BLOCK) {
    bool written = !EqualBytes(window + at, data + at, BLOCK) || (endsRange && at + BLOCK == ERASE_BLOCK);
    if (written)
      erases += !all_erased(window + at, BLOCK);
    else
      pagesAgain += pages_to_program(data + at);
  }
  if (!block_erase_pays(erases, pagesAgain)) return false;
  (void)flash_erase(offset, ERASE_BLOCK);
  return true;
}

// One block: erased, written and read back until it verifies or its retries are spent. The
// requests' status bytes say nothing a read-back does not; the block stands or falls by its bytes,
// all of them, as they read back in the end. A block that a 64 KB erase just `cleared` is written
// without a look at the flash unless its data is blank: a failed erase shows in the read-back,
// and the retries erase the block itself.
STATUS write_block(uint32_t offset, const uint8_t* data, uint32_t chunk, bool last, bool first, bool cleared) {
  const uint8_t* window = flash_window();
  uint32_t skip = first ? verify_prefix(data, chunk) : 0;
  for (uint32_t retries = WRITE_RETRIES;; --retries, ++ZUNA_block_count, cleared = false) {
    bool mayBeEqual = !cleared || all_erased(data, chunk);
    // The last block is always written, equal or not.
    if (!last && mayBeEqual && EqualBytes(window + offset, data, chunk)) {
      --ZUNA_block_count;
      progress_callback();
      return OK;
    }
    if (!cleared) erase_unless_blank(offset, chunk);
    (void)flash_write(offset, chunk, data);
    if (EqualBytes(window + offset + skip, data + skip, chunk - skip) || !retries) break;
  }
  return EqualBytes(window + offset, data, chunk) ? OK : FLASH_FAILED;
}

STATUS write_blocks(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (validating()) {
    count_blocks(length);
    return OK;
  }
  OUTCOME outcome;
  uint32_t clearedEnd = offset;  // the end of the last 64 KB block erased whole
  for (bool first = true; length; first = false) {
    uint32_t chunk = length < BLOCK ? length : BLOCK;
    if (whole_erase_block(offset, length) && erase_block_if_cheaper(offset, data, length == ERASE_BLOCK))
      clearedEnd = offset + ERASE_BLOCK;
    outcome.note(write_block(offset, data, chunk, length <= BLOCK, first, offset < clearedEnd));
    offset += chunk;
    data += chunk;
    length -= chunk;
  }
  return outcome.first;
}

// ---- the steps of the write sequence; each acts on the region its row names, if any ----

STATUS update_region(uint8_t* image, const char* name) {
  REGION r;
  if (!find_region(name, r)) return OK;
  if (validating()) {
    count_blocks(r.size);
    return OK;
  }
  if (EqualBytes(image + r.offset, flash_window() + r.offset, r.size)) {
    skip_region(r.size);
    return OK;
  }
  return write_blocks(r.offset, image + r.offset, r.size);
}

// The whole region, before its blocks are written back at the end of the sequence.
STATUS erase_region(uint8_t*, const char* name) {
  REGION r;
  if (find_region(name, r)) erase_range(r.offset, r.size);
  return OK;
}

STATUS carry_bsa_block(uint8_t* image, const char* name) {
  REGION r;
  if (validating() || !find_region(name, r)) return OK;
  uint32_t currentLength, currentData, newLength, newData;
  const uint8_t* current = flash_window() + r.offset;
  if (find_bsa(current, r.size, currentLength, currentData) && find_bsa(image + r.offset, r.size, newLength, newData) &&
      currentLength == newLength)
    CopyBytes(image + r.offset + newData, current + currentData, currentLength);
  return OK;
}

bool merge_nvram_block(uint8_t* image) {
  uint8_t* block = image + NVRAM_RECORD_BLOCK;
  NVRAM_RECORD sicf;
  if (!find_sicf_record(block, sicf)) return false;
  PHYS_BUFFER merged;
  bool allocated = phys_allocate(merged, NVRAM_RECORD_BLOCK_SIZE);
  if (allocated) merge_nvram_records(block, flash_window() + NVRAM_RECORD_BLOCK, sicf, merged.bytes);
  phys_release(merged);
  return allocated;
}

// In both passes: the validation pass leaves the merged block in the buffer it accepts.
STATUS write_merged_nvram_block(uint8_t* image, const char*) {
  if (!merge_nvram_block(image)) return OK;
  post_code(0xE1);
  flash_merging(true);
  STATUS status = write_blocks(NVRAM_RECORD_BLOCK, image + NVRAM_RECORD_BLOCK, NVRAM_RECORD_BLOCK_SIZE);
  flash_merging(false);
  return status;
}

// Written with an erased volume signature, which the sequence's last write puts back: a volume
// cut off part-way stays invalid.
STATUS write_us_main(uint8_t* image, const char* name) {
  REGION r;
  bool found = !validating() && find_region(name, r);
  if (found) formats::WriteVolumeSignature(image + r.offset, false);
  STATUS status = update_region(image, name);
  if (found) formats::WriteVolumeSignature(image + r.offset, true);
  return status;
}

STATUS commit_us_main_signature(uint8_t* image, const char* name) {
  if (validating()) {
    ++ZUNA_block_count;
    return OK;
  }
  REGION r;
  if (!find_region(name, r)) return OK;
  const uint8_t* signature = image + r.offset + FV_SIGNATURE_AT;
  (void)flash_write(r.offset + FV_SIGNATURE_AT, 4, signature);
  return EqualBytes(flash_window() + r.offset + FV_SIGNATURE_AT, signature, 4) ? OK : FLASH_FAILED;
}

// A begin or end that no read-back can judge fails the update when the firmware answered it with a
// failure; firmware that writes no status for them leaves the byte as it was, and served them.
STATUS served(uint8_t status) { return status == FLASH_SERVED_OK || status == FLASH_UNSERVED ? OK : FLASH_FAILED; }

// The text a host's progress callback reads while the sequence runs.
STATUS begin_session(uint8_t*, const char*) {
  set_message(messages::OUTDATED);
  return served(flash_begin());
}

// The firmware resets the variables at once; the validation pass, which writes nothing, sends none.
STATUS clear_nv(uint8_t*, const char*) { return flash_clear_nv() == FLASH_SERVED_OK ? OK : FLASH_FAILED; }

// The update mark is set while the flash is not the old firmware nor the new one, so that a start
// in between reports the unfinished update.
using update_mark::CMOS_UPDATE_MARK;
using update_mark::UPDATE_IN_PROGRESS;
STATUS mark_in_progress(uint8_t*, const char*) {
  cmos_write(CMOS_UPDATE_MARK, UPDATE_IN_PROGRESS);
  return OK;
}
STATUS clear_in_progress(uint8_t*, const char*) {
  cmos_write(CMOS_UPDATE_MARK, 0);
  return OK;
}

STATUS end_session(uint8_t*, const char*) {
  if (!validating()) ZUNA_block_count = 0;
  return served(flash_end());
}

// When a row applies: none of `without` is set and all of `with` are, or one of `orWith` is.
struct WHEN {
  uint32_t without, with, orWith;
  bool applies(uint32_t flags) const { return (!(flags & without) && (flags & with) == with) || (flags & orWith); }
};
constexpr WHEN ALWAYS = {0, 0, 0};
constexpr WHEN WHOLE_IMAGE = {FLAG_SELECTED_REGIONS, 0, 0};
constexpr WHEN WHOLE_IMAGE_WRITE = {FLAG_SELECTED_REGIONS | FLAG_VALIDATE_ONLY, 0, 0};
constexpr WHEN CLEAR_NVRAM_WRITE = {FLAG_VALIDATE_ONLY, FLAG_CLEAR_NVRAM, 0};
constexpr WHEN KEEP_BSA = {FLAG_REPLACE_US_MAIN, 0, 0};
constexpr WHEN US_MAIN = {FLAG_SELECTED_REGIONS, 0, FLAG_REPLACE_US_MAIN};
constexpr WHEN MERGE_NVRAM = {FLAG_WRITE_FV_BACKUP, 0, 0};
constexpr WHEN FV_BACKUP = {0, FLAG_WRITE_FV_BACKUP, 0};
constexpr WHEN NVRAM_REGIONS = {FLAG_SELECTED_REGIONS, 0, FLAG_CLEAR_NVRAM};

struct STEP {
  uint8_t postCode; /* sent before the step; NO_POST_CODE for none */
  const char* region;
  STATUS (*action)(uint8_t* image, const char* region);
  WHEN when;
};
constexpr uint8_t NO_POST_CODE = 0;

// The regions "ME", "FV_EVENT_LOG" and "IGD" are never written.
constexpr STEP WRITE_SEQUENCE[] = {
    {0xF0, nullptr, begin_session, ALWAYS},
    {NO_POST_CODE, nullptr, mark_in_progress, ALWAYS},
    {NO_POST_CODE, nullptr, clear_nv, CLEAR_NVRAM_WRITE},
    {NO_POST_CODE, "NVRAM", erase_region, WHOLE_IMAGE_WRITE},
    {NO_POST_CODE, "NVRAM_BACKUP", erase_region, WHOLE_IMAGE_WRITE},
    {NO_POST_CODE, "FV_US_MAIN", carry_bsa_block, KEEP_BSA},
    {0xFE, "FV_US_MAIN", write_us_main, US_MAIN},
    {0xF1, "FV_BB", update_region, WHOLE_IMAGE},
    {0xF2, "FV_FSP_S", update_region, WHOLE_IMAGE},
    {NO_POST_CODE, "FV_FSP_M", update_region, WHOLE_IMAGE},
    {NO_POST_CODE, "FV_FSP_T", update_region, WHOLE_IMAGE},
    {0xF3, "FV_BB_AFTER_MEMORY_WRAPPER", update_region, WHOLE_IMAGE},
    {0xF4, "FV_DATA", update_region, WHOLE_IMAGE},
    {0xF5, "FV_US_MR_ROM", update_region, WHOLE_IMAGE},
    {0xF8, "FV_MAIN", update_region, WHOLE_IMAGE},
    {NO_POST_CODE, nullptr, write_merged_nvram_block, MERGE_NVRAM},  // posts 0xE1 when there is a block
    {0xE2, "FV_BACKUP", update_region, FV_BACKUP},
    // Boards of the family with a reserved volume write it here; this board's table has none.
    {0xF9, "FV_RESERVED", update_region, WHOLE_IMAGE},
    {0xFA, "NVRAM_BACKUP", update_region, NVRAM_REGIONS},
    {0xFB, "NVRAM", update_region, NVRAM_REGIONS},
    {0xFC, "FV_US_MAIN", commit_us_main_signature, US_MAIN},
    {NO_POST_CODE, nullptr, end_session, ALWAYS},
    {0xFF, nullptr, clear_in_progress, ALWAYS},
};

// Every step runs whatever failed before it: the flash is left as complete as it can be.
STATUS run_write_sequence(uint8_t* image) {
  OUTCOME outcome;
  for (const STEP& step : WRITE_SEQUENCE) {
    if (!step.when.applies(tamarack_state.flags)) continue;
    if (step.postCode != NO_POST_CODE) post_code(step.postCode);
    outcome.note(step.action(image, step.region));
  }
  return outcome.first;
}

constexpr uint8_t FTM_GUID[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                                  0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
constexpr uint16_t FTM_NAME[] = {'F', 'T', 'M', 'A', 'c', 't', 'i', 'v', 'e', 'F', 'l', 'a', 'g', 0};
constexpr uint32_t FTM_ATTRIBUTES = 7;

// Its status is not the update's: the flash holds the new firmware either way.
void set_ftm_active() {
  if (var_channel_open()) {
    uint8_t one = 1;
    (void)set_firmware_variable(FTM_NAME, FTM_GUID, FTM_ATTRIBUTES, 1, &one);
  }
  var_channel_close();
}

}  // namespace

STATUS run_update(uint8_t* capsule) {
  uint8_t* image = capsule;
  TRY(or_message(check_image(image), messages::INTEGRITY));
  bool validation = validating();
  if (!validation && !flag(FLAG_VERIFY_MODE_4) && !caller_rule().writes) return done(messages::INTEGRITY);
  // The firmware verified the capsule it was handed; only the same bytes may reach the flash.
  if (!validation && !validated(capsule)) return fail(ZUNA_ERR_NOT_VALIDATED, messages::NOT_VALIDATED);
  TRY(run_write_sequence(image));
  if (validation) remember_validation(capsule);
  if (!validation && flag(FLAG_SET_FTM_ACTIVE)) set_ftm_active();
  return done(messages::UPDATED);
}

STATUS read_back_image(uint8_t* buffer, uint32_t* length) {
  if (!buffer || !length) return fail(ZUNA_ERR_INVALID_ARGUMENT, messages::READ_BACK_SIZE);
  if (*length < ZUNA_IMAGE_SIZE) return fail(ZUNA_ERR_BUFFER_SIZE, messages::READ_BACK_SIZE);
  TRY(or_message(board_checks(true), messages::READ_BACK_SIZE));
  TRY(flash_channel_open());
  REGION me;
  uint32_t start = find_region("ME", me) ? me.size : 0;
  CopyBytes(buffer + start, flash_window() + start, ZUNA_IMAGE_SIZE - start);
  *length = ZUNA_IMAGE_SIZE;
  flash_channel_close();
  return done(messages::READ_BACK_DONE);
}

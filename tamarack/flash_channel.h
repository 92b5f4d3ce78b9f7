#pragma once
// The firmware's flash service: the flash window, the data buffer and parameter block, the
// requests on SMI port 0xB2 and the record the host's progress callback receives.
#include <stdint.h>

#include "regs/firmware_smi.h"
#include "tamarack/status.h"

using firmware_smi::FLASH_COMMAND_PORT;
constexpr uint32_t FLASH_DATA_BUFFER_SIZE = firmware_smi::FLASH_DATA_SIZE;
constexpr uint32_t FLASH_PARAMS_SIZE = sizeof(firmware_smi::FLASH_PARAMS);
constexpr uint8_t FLASH_BEGIN = firmware_smi::SMI_FLASH_BEGIN, FLASH_READ = firmware_smi::SMI_FLASH_READ,
                  FLASH_ERASE = firmware_smi::SMI_FLASH_ERASE, FLASH_WRITE = firmware_smi::SMI_FLASH_WRITE,
                  FLASH_END = firmware_smi::SMI_FLASH_END;
constexpr uint32_t FLASH_REQUEST_MERGED_NVRAM = firmware_smi::FLASH_FLAG_MERGED_NVRAM;

extern FLASH_CALLBACK_RECORD flash_callback_record;

[[nodiscard]] STATUS flash_channel_open();
void flash_channel_close();
const uint8_t* flash_window();      /* while the channel is open */
const uint8_t* flash_data_buffer(); /* while the channel is open */

/* What became of a request: the status byte the firmware left, or FLASH_UNSERVED when it left
 * none. An erase or write is judged by reading the flash back, not by this byte. */
constexpr uint8_t FLASH_SERVED_OK = 0x00, FLASH_UNSERVED = 0xFF;
[[nodiscard]] uint8_t flash_begin();
[[nodiscard]] uint8_t flash_read(uint32_t offset, uint32_t size);
[[nodiscard]] uint8_t flash_erase(uint32_t offset, uint32_t size);
[[nodiscard]] uint8_t flash_write(uint32_t offset, uint32_t size, const uint8_t* data);
[[nodiscard]] uint8_t flash_end();
[[nodiscard]] uint8_t flash_clear_nv();
/* While on, writes carry the merged-NVRAM request flag. */
void flash_merging(bool on);
void progress_callback();
uint32_t flash_checksum(const uint8_t* data, uint32_t size);
void tamarack_forget_platform(); /* tests: a new board */

#pragma once
// The software SMIs the firmware serves on APM_CNT and the buffers each one reads and answers
// in. Every layout is little-endian; offsets are bytes from the start of the buffer.
#include <cstddef>
#include <cstdint>

#include "board/firmware/firmware_addresses.h"

namespace board {

// SMI values.
constexpr uint8_t SMI_ACPI_ENABLE = 0xA0;
constexpr uint8_t SMI_ACPI_DISABLE = 0xA1;
constexpr uint8_t SMI_VARIABLE_MAILBOX = 0x90;
constexpr uint8_t SMI_SECURE_CAPSULE_CHUNK = 0x1D;
constexpr uint8_t SMI_SECURE_QUERY = 0x1E;
constexpr uint8_t SMI_SECURE_VERIFY = 0x1F;
constexpr uint8_t SMI_FLASH_BEGIN = 0x20;
constexpr uint8_t SMI_FLASH_READ = 0x21;  // also "ClearNV"
constexpr uint8_t SMI_FLASH_ERASE = 0x22;
constexpr uint8_t SMI_FLASH_WRITE = 0x23;
constexpr uint8_t SMI_FLASH_END = 0x24;
constexpr uint8_t SMI_VARIABLE_SERVICE = 0xEF;

// Register image words (EAX, EBX, ECX, EDX, ESI, EDI, EBP) that carry a request's address.
constexpr size_t REG_EBX = 1, REG_ECX = 2, REG_ESI = 4;

#pragma pack(push, 1)
// KPFB: the flash and secure-update buffers the firmware offers.
struct KpfbRecord {
  uint32_t reserved[2];
  uint32_t flashData;      // 0x20000 bytes
  uint32_t flashParams;    // FLASH_PARAMS
  uint32_t secureQuery;    // 512 bytes
  uint32_t chunkRequest;   // 256 bytes
  uint32_t chunkData;      // 0x10000 bytes
  uint32_t verifyRequest;  // 256 bytes
};
static_assert(sizeof(KpfbRecord) == 32);

// ANVM: the buffers of the variable service.
struct AnvmRecord {
  uint32_t reserved[2];
  uint32_t command;  // 128 bytes
  uint32_t header;   // 128 bytes
  uint32_t name;     // 512 bytes
  uint32_t data;     // 0x20000 bytes
};
static_assert(sizeof(AnvmRecord) == 24);

// The flash service's parameter block, addressed by EBX.
struct FlashParams {
  uint32_t buffer;  // physical address of the data buffer
  uint32_t flags;
  uint32_t offset;  // flash offset
  uint32_t count;   // bytes
  uint8_t status;   // FLASH_STATUS_*
};
static_assert(sizeof(FlashParams) == 17);
#pragma pack(pop)

constexpr uint32_t FLASH_DATA_SIZE = 0x20000;
constexpr uint32_t FLASH_FLAG_MERGED_NVRAM = 0x80000000;  // the merged NVRAM record block
// The data buffer holds this text (with its terminator) for a ClearNV request: offset 0, count 0.
constexpr char FLASH_CLEAR_NV_TEXT[] = "ClearNV";
// Status byte answers.
constexpr uint8_t FLASH_STATUS_OK = 0x00;
constexpr uint8_t FLASH_STATUS_REFUSED = 0x01;     // the part refused the erase or program
constexpr uint8_t FLASH_STATUS_BAD_RANGE = 0x02;   // outside the part, past the data buffer, or empty
constexpr uint8_t FLASH_STATUS_BAD_BUFFER = 0x03;  // the data buffer is not in memory
// The byte the caller writes to this port before a read, erase or write names the command.
constexpr uint16_t FLASH_COMMAND_PORT = 0xE0;

// Secure update: the request buffer's 64-bit address is in EBX (low) and ECX (high).
constexpr uint32_t SECURE_QUERY_SIZE = 512;
constexpr size_t SECURE_QUERY_PRESENT = 0;    // non-zero: the handler exists
constexpr size_t SECURE_QUERY_AVAILABLE = 1;  // non-zero: capsules are accepted

constexpr size_t CHUNK_DATA_ADDRESS = 0;  // u64
constexpr size_t CHUNK_OFFSET = 8;        // u32, offset of the chunk in the capsule
constexpr size_t CHUNK_LENGTH = 12;       // u32, at most CHUNK_MAX
constexpr size_t CHUNK_PENDING = 16;      // u8: the caller sets 1, the firmware leaves 0 when it took the chunk
constexpr uint32_t CHUNK_MAX = 0x10000;

constexpr size_t VERIFY_MODE = 0;           // u8: 2 or 4
constexpr size_t VERIFY_REQUEST_KIND = 1;   // u32: 7
constexpr size_t VERIFY_CAPSULE_SIZE = 21;  // u32
constexpr size_t VERIFY_ANSWER = 29;        // u8: VERIFY_*
constexpr uint32_t VERIFY_KIND_CAPSULE = 7;
constexpr uint8_t VERIFY_ACCEPTED = 0x00;
constexpr uint8_t VERIFY_BAD_REQUEST = 0x01;  // mode, kind or size not understood
constexpr uint8_t VERIFY_INCOMPLETE = 0x02;   // chunks missing or out of order
constexpr uint8_t VERIFY_BAD_HEADER = 0x03;   // capsule GUID, header size or image size wrong
constexpr uint8_t VERIFY_OTHER_BOARD = 0x04;  // the image lacks this board's identity block
constexpr uint8_t VERIFY_NOT_SIGNED = 0x05;   // no signature, or one that does not match the capsule
constexpr uint8_t VERIFY_UNAVAILABLE = 0x06;  // secure update is not offered
constexpr uint8_t VERIFY_OTHER_KEY = 0x07;    // signed with a key the board does not trust
constexpr uint8_t VERIFY_TOO_OLD = 0x08;      // a version below the lowest the board takes

// Variable service: the command block's address is in ESI.
constexpr size_t VARCMD_CODE = 0;    // u32: (sub-command << 8) | 0xEF; the firmware answers (error << 8)
constexpr size_t VARCMD_HEADER = 4;  // u32: physical address of the header block
constexpr size_t VARCMD_ERROR = 24;  // u32: bit 0 set on error
constexpr uint8_t VARCMD_GET = 1;
constexpr uint8_t VARCMD_SET = 3;
constexpr size_t VARHDR_GUID = 0;
constexpr size_t VARHDR_NAME = 16;        // u32 physical address, UTF-16 with terminator
constexpr size_t VARHDR_ATTRIBUTES = 20;  // u32
constexpr size_t VARHDR_SIZE = 24;        // u32
constexpr size_t VARHDR_DATA = 28;        // u32 physical address
constexpr uint32_t VAR_NAME_BUFFER_SIZE = 512;
constexpr uint32_t VAR_DATA_BUFFER_SIZE = 0x20000;
// Error bytes.
constexpr uint8_t VARERR_INVALID_PARAMETER = 0x82;
constexpr uint8_t VARERR_BUFFER_TOO_SMALL = 0x85;
constexpr uint8_t VARERR_UNSUPPORTED = 0x86;
constexpr uint8_t VARERR_DEVICE_ERROR = 0x87;
constexpr uint8_t VARERR_NOT_FOUND = 0x8E;

}  // namespace board

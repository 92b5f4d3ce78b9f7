#pragma once
// The board firmware's software SMIs and the buffers each one reads and answers in, as the
// firmware serves them and the update library raises them. Every layout is little-endian and
// packed; a field's place is its offsetof, which both sides read with byte helpers so that no
// buffer needs to be aligned. Plain constants, so that the freestanding libraries can include it.
#include <stddef.h>
#include <stdint.h>

namespace firmware_smi {

// SMI values written to the APM control port.
constexpr uint16_t SMI_PORT = 0xB2;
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

// The variable mailbox, SMI_VARIABLE_MAILBOX: one request block at the start of a 64 KiB buffer
// whose address the DSDT publishes as RAMB. The firmware answers in the command word: 0 once it
// served the request, a VARIABLE_STATUS_* when it refused it. A block that comes back with its own
// command was never served (no SMI reached it).
constexpr uint32_t SMI_MAILBOX_SIZE = 0x10000;
constexpr uint32_t VARIABLE_COMMAND_READ = 0x80000006;
constexpr uint32_t VARIABLE_COMMAND_WRITE = 0x80000007;
constexpr uint32_t VARIABLE_ANSWER_SERVED = 0;
constexpr uint32_t VARIABLE_STATUS_INVALID_PARAMETER = 0x80000002;  // size not 1 to 4, or past the variable
constexpr uint32_t VARIABLE_STATUS_UNSUPPORTED = 0x80000003;        // neither read nor write
constexpr uint32_t VARIABLE_STATUS_DEVICE_ERROR = 0x80000007;       // taken, but not stored
constexpr uint32_t VARIABLE_STATUS_NOT_FOUND = 0x8000000E;          // no variable of that name and GUID
constexpr uint32_t VARIABLE_NAME_CHARS = 120;                       // the field; a name keeps at most 119 and a zero

#pragma pack(push, 1)
// A vendor GUID in the UEFI binary layout.
struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

struct SMI_VARIABLE_REQUEST {
  uint32_t offset;  // of the slice within the variable
  uint32_t size;    // 1 to 4 bytes
  uint32_t value;   // to write; the value read once the firmware has answered (zero-extended)
  uint32_t command;
  EFI_GUID guid;
  uint16_t name[VARIABLE_NAME_CHARS];  // UTF-16LE, ends at a zero character or the block's end
};
static_assert(sizeof(SMI_VARIABLE_REQUEST) == 272 && offsetof(SMI_VARIABLE_REQUEST, command) == 12 &&
              offsetof(SMI_VARIABLE_REQUEST, guid) == 16 && offsetof(SMI_VARIABLE_REQUEST, name) == 32);

// KPFB, a DSDT buffer: the flash and secure-update buffers the firmware offers.
struct KPFB_RECORD {
  uint32_t reserved[2];
  uint32_t flashData;      // FLASH_DATA_SIZE bytes
  uint32_t flashParams;    // FLASH_PARAMS
  uint32_t secureQuery;    // SECURE_QUERY_SIZE bytes
  uint32_t chunkRequest;   // SECURE_REQUEST_SIZE bytes
  uint32_t chunkData;      // CHUNK_MAX bytes
  uint32_t verifyRequest;  // SECURE_REQUEST_SIZE bytes
};
static_assert(sizeof(KPFB_RECORD) == 32 && offsetof(KPFB_RECORD, secureQuery) == 16);

// ANVM, a DSDT buffer: the buffers of the variable service.
struct ANVM_RECORD {
  uint32_t reserved[2];
  uint32_t command;  // VAR_COMMAND_SIZE bytes
  uint32_t header;   // VAR_HEADER_SIZE bytes
  uint32_t name;     // VAR_NAME_BUFFER_SIZE bytes
  uint32_t data;     // VAR_DATA_BUFFER_SIZE bytes
};
static_assert(sizeof(ANVM_RECORD) == 24 && offsetof(ANVM_RECORD, name) == 16);

// The flash service's parameter block, addressed by EBX.
struct FLASH_PARAMS {
  uint32_t buffer;  // physical address of the data buffer
  uint32_t flags;   // FLASH_FLAG_*
  uint32_t offset;  // flash offset
  uint32_t count;   // bytes
  uint8_t status;   // FLASH_STATUS_*
};
static_assert(sizeof(FLASH_PARAMS) == 17 && offsetof(FLASH_PARAMS, status) == 16);

// Secure update, SMI_SECURE_CAPSULE_CHUNK: one piece of the capsule, in order from offset 0.
struct SECURE_CHUNK_REQUEST {
  uint64_t dataAddress;  // the chunk data buffer
  uint32_t offset;       // of the chunk in the capsule
  uint32_t length;       // at most CHUNK_MAX
  uint8_t pending;       // the caller sets 1, the firmware leaves 0 when it took the chunk
};
static_assert(sizeof(SECURE_CHUNK_REQUEST) == 17 && offsetof(SECURE_CHUNK_REQUEST, pending) == 16);

// Secure update, SMI_SECURE_VERIFY: check the capsule the chunks delivered.
struct SECURE_VERIFY_REQUEST {
  uint8_t mode;   // 2 or 4
  uint32_t kind;  // VERIFY_KIND_CAPSULE
  uint8_t reserved[16];
  uint32_t capsuleSize;
  uint8_t reserved2[4];
  uint8_t answer;  // VERIFY_*
  uint8_t reserved3[4];
};
static_assert(sizeof(SECURE_VERIFY_REQUEST) == 34 && offsetof(SECURE_VERIFY_REQUEST, capsuleSize) == 21 &&
              offsetof(SECURE_VERIFY_REQUEST, answer) == 29);

// The variable service's command block, addressed by ESI.
struct VAR_COMMAND {
  uint32_t code;    // (sub-command << 8) | SMI_VARIABLE_SERVICE; the firmware answers (error << 8)
  uint32_t header;  // physical address of the VAR_HEADER
  uint8_t reserved[16];
  uint32_t error;  // bit 0 set on error
};
static_assert(offsetof(VAR_COMMAND, error) == 24);

struct VAR_HEADER {
  uint8_t guid[16];
  uint32_t name;  // physical address, UTF-16 with terminator
  uint32_t attributes;
  uint32_t size;
  uint32_t data;  // physical address
};
static_assert(sizeof(VAR_HEADER) == 32 && offsetof(VAR_HEADER, data) == 28);
#pragma pack(pop)

// Register image words (EAX, EBX, ECX, EDX, ESI, EDI, EBP) that carry a request's address. Secure
// update: the request buffer's 64-bit address in EBX (low) and ECX (high).
constexpr size_t REG_EBX = 1, REG_ECX = 2, REG_ESI = 4;

// Flash service.
constexpr uint32_t FLASH_DATA_SIZE = 0x20000;
constexpr uint32_t FLASH_FLAG_MERGED_NVRAM = 0x80000000;  // the merged NVRAM record block
// The data buffer holds this text (with its terminator) for a ClearNV request: offset 0, count 0.
constexpr char FLASH_CLEAR_NV_TEXT[] = "ClearNV";
constexpr uint8_t FLASH_STATUS_OK = 0x00;
constexpr uint8_t FLASH_STATUS_REFUSED = 0x01;      // the part refused the erase or program
constexpr uint8_t FLASH_STATUS_BAD_RANGE = 0x02;    // outside the part, past the data buffer, or empty
constexpr uint8_t FLASH_STATUS_BAD_BUFFER = 0x03;   // the data buffer is not in memory
constexpr uint8_t FLASH_STATUS_NO_UPDATE = 0x04;    // no update of a verified capsule is in progress
constexpr uint8_t FLASH_STATUS_NOT_CAPSULE = 0x05;  // bytes neither the capsule's nor the board's own
// The version floor of the secure update (major, minor, binary), which the firmware publishes in
// CMOS bank 1 (ports 0x72/0x73, these indexes less 0x80) at power-on and whenever an install
// raises it; the firmware itself keeps the floor it enforces.
constexpr uint8_t CMOS_VERSION_FLOOR_MAJOR = 0xF0, CMOS_VERSION_FLOOR_MINOR = 0xF1;
// The byte the caller writes to this port before a read, erase or write names the command.
constexpr uint16_t FLASH_COMMAND_PORT = 0xE0;

// Secure update.
constexpr uint32_t SECURE_QUERY_SIZE = 512;
constexpr size_t SECURE_QUERY_PRESENT = 0;    // non-zero: the handler exists
constexpr size_t SECURE_QUERY_AVAILABLE = 1;  // non-zero: capsules are accepted
constexpr uint32_t SECURE_REQUEST_SIZE = 256;
constexpr uint32_t CHUNK_MAX = 0x10000;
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

// Variable service.
constexpr uint32_t VAR_COMMAND_SIZE = 128, VAR_HEADER_SIZE = 128;
constexpr uint32_t VAR_NAME_BUFFER_SIZE = 512;
constexpr uint32_t VAR_DATA_BUFFER_SIZE = 0x20000;
constexpr uint8_t VARCMD_GET = 1;
constexpr uint8_t VARCMD_SET = 3;
constexpr uint8_t VARERR_INVALID_PARAMETER = 0x82;
constexpr uint8_t VARERR_BUFFER_TOO_SMALL = 0x85;
constexpr uint8_t VARERR_UNSUPPORTED = 0x86;
constexpr uint8_t VARERR_DEVICE_ERROR = 0x87;
constexpr uint8_t VARERR_NOT_FOUND = 0x8E;

}  // namespace firmware_smi

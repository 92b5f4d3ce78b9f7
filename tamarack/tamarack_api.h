#pragma once
/* What the update library and its callers share besides the exports themselves: the result codes,
 * the flags word's bits, and the record the progress callback receives. A host that loads the
 * library at run time includes this alone. */
#include <stdint.h>

/* Result codes. */
#define ZUNA_OK 0u
#define ZUNA_ERR_PROJECT_TAG 0x80000001u
#define ZUNA_ERR_MODEL 0x80000002u
#define ZUNA_ERR_INVALID_ARGUMENT 0x80000003u /* a null image, buffer, length or out pointer */
#define ZUNA_ERR_CUSTOMER 0x80000004u
#define ZUNA_ERR_LEVEL 0x80000005u
#define ZUNA_ERR_LAYOUT 0x80000009u
#define ZUNA_ERR_IDENTITY 0x80000010u
#define ZUNA_ERR_PLATFORM 0x80000020u
#define ZUNA_ERR_BUFFER_SIZE 0x80000021u
#define ZUNA_ERR_CALLER 0x80000022u
#define ZUNA_ERR_FLASH_WRITE 0x80000030u /* a block never read back as written, or a request went unserved */
#define ZUNA_ERR_NOT_CAPSULE 0x80001000u
#define ZUNA_ERR_CAPSULE_LOAD 0x80001001u
#define ZUNA_ERR_SECURE_UPDATE 0x80001002u
#define ZUNA_ERR_NOT_VALIDATED 0x80001003u /* an update of bytes that no validation pass accepted */
#define ZUNA_ERR_PRE_CHECK_TYPE 0xFFFFFFFFu

/* Flags word bits. */
#define FLAG_SKIP_BOARD_CHECK 0x8u
#define FLAG_VERIFY_MODE_4 0x10u
#define FLAG_SELECTED_REGIONS 0x100u
#define FLAG_WRITE_FV_BACKUP 0x400u
#define FLAG_CLEAR_NVRAM 0x800u
#define FLAG_REPLACE_US_MAIN 0x1000u
#define FLAG_SKIP_LAYOUT_CHECK 0x2000u
#define FLAG_SET_FTM_ACTIVE 0x8000u
#define FLAG_VALIDATE_ONLY 0x80000000u

#define ZUNA_INTERFACE_LEVEL 4u
#define ZUNA_CAPSULE_SIZE 0x1001000u
#define ZUNA_IMAGE_SIZE 0x1000000u

/* The progress callback's record: what the library asks of the firmware's flash service next. The
 * command is the service's SMI (begin 0x20, read 0x21, erase 0x22, write 0x23, end 0x24); a write
 * of 4 bytes is a volume's signature committed last. */
#pragma pack(push, 1)
struct FLASH_CALLBACK_RECORD {
  uint32_t buffer;
  uint32_t offset;
  uint32_t count;
  uint32_t checksum;
  uint8_t command;
};
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(FLASH_CALLBACK_RECORD) == 17, "the host's callback receives 17 bytes");
#endif

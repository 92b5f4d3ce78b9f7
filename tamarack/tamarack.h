#pragma once
/* The firmware update library's exports: what a host updater finds by name. Plain C exports
 * without decoration, in the platform's default C calling convention. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Data exports: answers for the host, the caller identifier it writes, progress and message. */
extern char ZUNA_mb[20];
extern char ZUNA_customer[8];
extern char ZUNA_major_version[4];
extern char ZUNA_minor_version[4];
extern uint32_t ZUNA_hardware_compatible_version;
extern char ZUNA_date[12];
extern uint32_t ZUNA_flash_size;
extern uint32_t ZUNA_caller_id;
extern uint32_t ZUNA_systemflag;
extern char ZUNA_Model_String[20];
extern uint32_t ZUNA_pmbase;
extern uint32_t ZUNA_A_S5_Pkg;
extern uint32_t ZUNA_logo;
extern uint8_t ZUNA_product;
extern uint32_t ZUNA_boot_block_version;
extern uint32_t ZUNA_block_count;
extern char ZUNA_message[128];

uint32_t ZUNA_check_bios_sw_version(void);
uint32_t ZUNA_platform_specific_update_pre_check(int32_t type, uint32_t* out);
uint32_t ZUNA_check_bios_image(uint8_t* image, uintptr_t callback, uint32_t flags);
uint32_t ZUNA_update_bios_firmware(uint8_t* image, uintptr_t callback, uint32_t flags);
uint32_t ZUNA_get_bios_image(uint8_t* buffer, uint32_t* length);

#ifdef __cplusplus
}
#endif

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

#pragma once
/* The firmware update library's exports: what a host updater finds by name. Plain C exports
 * without decoration, in the platform's default C calling convention. */
#include <stdint.h>

#include "tamarack/tamarack_api.h"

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

/* Where the firmware keeps its ACPI tables and the buffers it shares with the operating system.
   Both the DSDT source and the board's C++ read this file, so an address has one definition;
   that is why it holds preprocessor definitions only (iasl's preprocessor takes nothing else).
   Every buffer lies above 0xFFFF, so iasl encodes a Name of it with the double-word prefix. */
#ifndef BOARD_FIRMWARE_ADDRESSES_H
#define BOARD_FIRMWARE_ADDRESSES_H

/* The root pointer sits in the legacy BIOS area, where a physical search looks for it. */
#define FW_RSDP_ADDRESS 0x000F6A40
#define FW_RSDT_ADDRESS 0x7F000000
#define FW_FADT_ADDRESS 0x7F000100
#define FW_FACS_ADDRESS 0x7F000400 /* 64-byte aligned, as the FACS must be */
#define FW_DSDT_ADDRESS 0x7F001000

/* Records named in the DSDT: the flash and secure-update buffers, and the variable buffers. */
#define FW_KPFB_ADDRESS 0x7F010000
#define FW_ANVM_ADDRESS 0x7F010100
#define FW_FLASH_PARAMS_ADDRESS 0x7F010200
#define FW_SECURE_QUERY_ADDRESS 0x7F010400
#define FW_CHUNK_REQUEST_ADDRESS 0x7F010600
#define FW_VERIFY_REQUEST_ADDRESS 0x7F010700
#define FW_VAR_COMMAND_ADDRESS 0x7F010800
#define FW_VAR_HEADER_ADDRESS 0x7F010880
#define FW_VAR_NAME_ADDRESS 0x7F010A00
#define FW_FLASH_DATA_ADDRESS 0x7F100000
#define FW_CHUNK_DATA_ADDRESS 0x7F120000
#define FW_VAR_DATA_ADDRESS 0x7F140000

/* The variable mailbox: 64 KiB, its request block at the start. */
#define FW_RAMB_ADDRESS 0x7FFE0000

#endif

#pragma once
/* ACPI tables found by walking them in physical memory through the I/O driver, or copied through
 * the system's firmware-table service. Both libraries build this: it needs only the driver,
 * kernel32 and the freestanding base, and keeps 32-bit table addresses whatever the width of the
 * caller's pointers. */
#include <stdint.h>

#include "freestanding/bytes.h"

/* Signatures as 32-bit little-endian numbers. */
constexpr uint32_t ACPI_SIGNATURE_FACP = 0x50434146;          /* "FACP", the FADT */
constexpr uint32_t ACPI_SIGNATURE_DSDT = 0x54445344;          /* "DSDT" */
constexpr uint32_t FIRMWARE_TABLE_PROVIDER_ACPI = 0x41435049; /* "ACPI" */

/* Where the root pointer is searched for. */
constexpr uint32_t ACPI_RSDP_AREA_BASE = 0xE0000;
constexpr uint32_t ACPI_RSDP_AREA_SIZE = 0x20000;
constexpr uint32_t ACPI_RSDP_RSDT_ADDRESS = 16;

/* Every table's header. */
constexpr uint32_t ACPI_HEADER_SIGNATURE = 0;
constexpr uint32_t ACPI_HEADER_LENGTH = 4;
constexpr uint32_t ACPI_HEADER_SIZE = 36;
/* The RSDT: entries of 4 bytes after the header, at most this many examined. */
constexpr uint32_t ACPI_RSDT_MAX_ENTRIES = 256;
constexpr uint32_t ACPI_RSDT_MAP_SIZE = ACPI_HEADER_SIZE + 4 * ACPI_RSDT_MAX_ENTRIES;
/* FADT fields. */
constexpr uint32_t FADT_FIRMWARE_CTRL = 36; /* FACS */
constexpr uint32_t FADT_DSDT = 40;
constexpr uint32_t FADT_SMI_CMD = 48;
constexpr uint32_t FADT_PM1A_EVT_BLK = 56;

/* Physical address of the table with this signature, or 0. The RSDT's address is kept after
 * the first successful scan of the legacy BIOS area; everything else is mapped anew. */
uint32_t FindAcpiTable(uint32_t signature);
/* 1 when the table was copied into the buffer (or the system's service answered for it), 0
 * when it could not be found or mapped. The physical walk serves when the service is absent or
 * answers nothing. At most `size` bytes are written. */
uint32_t CopyAcpiTable(uint32_t signature, void* buffer, uint32_t size);
/* Forgets the RSDT's address (a board whose tables moved, tests). */
void AcpiLocatorForget();

/* AML's Name(TAG, dword): the name operator, the four characters, one prefix byte, the value. */
constexpr uint8_t AML_NAME_OP = 0x08;
constexpr uint32_t AML_DWORD_NAME_VALUE = 5; /* from the name's first character to its value */
/* What counts as the name: its four characters anywhere, or only right behind the name operator. */
enum class AmlNameMatch { Characters, NameObject };
/* Offset in the table's bytes of the value of the first name `tag` whose value lies inside them,
 * or -1. Only the bytes are searched: the caller maps the table. */
int64_t FindAmlDwordName(const uint8_t* table, uint32_t length, const char tag[4], AmlNameMatch match);

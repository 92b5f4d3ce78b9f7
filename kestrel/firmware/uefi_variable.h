#pragma once
// The firmware's variable mailbox: a 64 KiB buffer whose address the DSDT publishes as RAMB,
// served by a software SMI on the FADT's SMI command port. Requests are neither serialized nor
// locked; the items make them one at a time from the host's thread.
#include <stdint.h>

#include "kestrel/hw/hw_status.h"

namespace kestrel {

// A vendor GUID in the UEFI binary layout.
struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

constexpr uint32_t SMI_MAILBOX_SIZE = 0x10000;
constexpr uint8_t SMI_VARIABLE_MAILBOX = 0x90;
constexpr uint32_t MAILBOX_NOT_FOUND = 0xFFFFFFFF;

constexpr uint32_t VARIABLE_COMMAND_READ = 0x80000006;
constexpr uint32_t VARIABLE_COMMAND_WRITE = 0x80000007;
// The firmware answers in the command word: 0 once it served the request, its error code when it
// refused it. A block that comes back with its own command was never served (no SMI reached it).
constexpr uint32_t VARIABLE_ANSWER_SERVED = 0;
constexpr uint32_t VARIABLE_NAME_CHARS = 120;  // the field; a name keeps at most 119 and a zero

#pragma pack(push, 1)
struct SMI_VARIABLE_REQUEST {
  uint32_t offset;  // of the slice within the variable
  uint32_t size;    // 1 to 4 bytes
  uint32_t value;   // to write; the value read once the firmware has answered
  uint32_t command;
  EFI_GUID guid;
  uint16_t name[VARIABLE_NAME_CHARS];  // UTF-16LE without its terminator, the rest 0
};
#pragma pack(pop)
static_assert(sizeof(SMI_VARIABLE_REQUEST) == 272, "the mailbox's request block is 272 bytes");

// The mailbox's physical address, or MAILBOX_NOT_FOUND. Once the address and the SMI command
// port are both known they are kept.
uint32_t FindSmiMailbox();
// 1 when `count` bytes from `start` were copied between the record and the same offsets of the
// mailbox, 0 when it is not found, cannot be mapped, or the bytes would leave it.
uint32_t WriteMailbox(const void* record, uint32_t start, uint32_t count);
uint32_t ReadMailbox(void* record, uint32_t start, uint32_t count);
// Raises the mailbox's SMI, when the SMI command port is known.
void TriggerSmi();

// A slice of up to 32 bits of the variable. HW_SUCCESS once the firmware served the request;
// HW_MAP_FAILED when the mailbox cannot be reached; otherwise the command word the block came
// back with (the firmware's refusal, or the request's own command when nothing served it). Only
// on success does a read write `value`: the block's value field, which the caller masks to the
// size.
[[nodiscard]] uint32_t GetUefiVariable(const char16_t* name, EFI_GUID guid, uint32_t offset, uint32_t size,
                                       uint32_t* value);
[[nodiscard]] uint32_t SetUefiVariable(const char16_t* name, EFI_GUID guid, uint32_t offset, uint32_t size,
                                       uint32_t value);

// The block of the last request, as the mailbox received it and (for a read) answered it.
const SMI_VARIABLE_REQUEST& LastVariableRequest();
// Forgets the mailbox's address and port (a test that moves the tables).
void SmiMailboxForget();

}  // namespace kestrel

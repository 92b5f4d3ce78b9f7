#pragma once
// The firmware's variable mailbox: a 64 KiB buffer whose address the DSDT publishes as RAMB,
// served by a software SMI on the FADT's SMI command port. Requests are neither serialized nor
// locked; the items make them one at a time from the host's thread.
#include <stdint.h>

#include "kestrel/hw/hw_status.h"
#include "regs/firmware_smi.h"

namespace kestrel {

// The mailbox's block and codes, as the firmware serves them.
using firmware_smi::EFI_GUID;
using firmware_smi::SMI_MAILBOX_SIZE;
using firmware_smi::SMI_VARIABLE_MAILBOX;
using firmware_smi::SMI_VARIABLE_REQUEST;
using firmware_smi::VARIABLE_ANSWER_SERVED;
using firmware_smi::VARIABLE_COMMAND_READ;
using firmware_smi::VARIABLE_COMMAND_WRITE;
using firmware_smi::VARIABLE_NAME_CHARS;

constexpr uint32_t MAILBOX_NOT_FOUND = 0xFFFFFFFF;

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

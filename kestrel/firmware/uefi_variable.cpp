#include "kestrel/firmware/uefi_variable.h"

#include "acpi/acpi_locator.h"
#include "freestanding/bytes.h"
#include "kestrel/hw/io.h"

namespace kestrel {

namespace {

constexpr uint32_t FADT_MAP_SIZE = 0x7F;
constexpr uint32_t DSDT_HEADER_MAP_SIZE = 44;

uint32_t mailboxAddress = 0;
uint32_t smiCommandPort = 0;
SMI_VARIABLE_REQUEST request;

// The DSDT's address from the FADT, noting the SMI command port on the way; 0 when the FADT
// cannot be looked at.
uint32_t ReadFadt() {
  uint32_t fadt = FindAcpiTable(ACPI_SIGNATURE_FACP);
  if (!fadt) return 0;
  void* handle = nullptr;
  uint8_t* bytes = MapPhysical(fadt, FADT_MAP_SIZE, &handle);
  if (!bytes) return 0;
  smiCommandPort = ReadLe32(bytes + FADT_SMI_CMD);
  uint32_t dsdt = ReadLe32(bytes + FADT_DSDT);
  UnmapPhysical(handle, bytes);
  return dsdt;
}

uint32_t DsdtLength(uint32_t dsdt) {
  void* handle = nullptr;
  uint8_t* bytes = MapPhysical(dsdt, DSDT_HEADER_MAP_SIZE, &handle);
  if (!bytes) return 0;
  uint32_t length = ReadLe32(bytes + ACPI_HEADER_LENGTH);
  UnmapPhysical(handle, bytes);
  return length;
}

// Maps the mailbox and copies between it and the record at the same offsets.
uint32_t CopyMailbox(uint8_t* record, uint32_t start, uint32_t count, bool toMailbox) {
  if (start > SMI_MAILBOX_SIZE || count > SMI_MAILBOX_SIZE - start) return 0;
  uint32_t address = FindSmiMailbox();
  if (address == MAILBOX_NOT_FOUND) return 0;
  void* handle = nullptr;
  uint8_t* mailbox = MapPhysical(address, SMI_MAILBOX_SIZE, &handle);
  if (!mailbox) return 0;
  for (uint32_t i = start; i < start + count; ++i) {
    if (toMailbox) {
      mailbox[i] = record[i];
    } else {
      record[i] = mailbox[i];
    }
  }
  UnmapPhysical(handle, mailbox);
  return 1;
}

void FillRequest(const char16_t* name, const EFI_GUID& guid, uint32_t offset, uint32_t size, uint32_t value,
                 uint32_t command) {
  request.offset = offset;
  request.size = size;
  request.value = value;
  request.command = command;
  FillBytes(&request.guid, 0, sizeof request - 16);
  CopyBytes(&request.guid, &guid, sizeof guid);
  // A longer name is cut, so that the field always ends in a zero character.
  for (uint32_t i = 0; i < VARIABLE_NAME_CHARS - 1 && name[i]; ++i) request.name[i] = name[i];
}

// The block goes out, the SMI is raised only when the block reached the mailbox, and the block
// comes back with the firmware's answer: a request counts as done only when the firmware says so.
uint32_t Exchange() {
  if (!WriteMailbox(&request, 0, sizeof request)) return HW_MAP_FAILED;
  TriggerSmi();
  if (!ReadMailbox(&request, 0, sizeof request)) return HW_MAP_FAILED;
  return request.command == VARIABLE_ANSWER_SERVED ? HW_SUCCESS : request.command;
}

}  // namespace

uint32_t FindSmiMailbox() {
  if (mailboxAddress && smiCommandPort) return mailboxAddress;
  // No FADT, or one that names no DSDT: there is no table to search.
  uint32_t dsdt = ReadFadt();
  if (!dsdt) return MAILBOX_NOT_FOUND;
  uint32_t length = DsdtLength(dsdt);
  if (!length) return MAILBOX_NOT_FOUND;
  void* handle = nullptr;
  uint8_t* bytes = MapPhysical(dsdt, length, &handle);
  if (!bytes) return MAILBOX_NOT_FOUND;
  // The four characters at any offset, the first whose value lies inside the table.
  int64_t value = FindAmlDwordName(bytes, length, "RAMB", AmlNameMatch::Characters);
  mailboxAddress = value < 0 ? 0 : ReadLe32(bytes + value);
  UnmapPhysical(handle, bytes);
  return value < 0 ? MAILBOX_NOT_FOUND : mailboxAddress;
}

uint32_t WriteMailbox(const void* record, uint32_t start, uint32_t count) {
  return CopyMailbox(static_cast<uint8_t*>(const_cast<void*>(record)), start, count, true);
}

uint32_t ReadMailbox(void* record, uint32_t start, uint32_t count) {
  return CopyMailbox(static_cast<uint8_t*>(record), start, count, false);
}

void TriggerSmi() {
  if (smiCommandPort) WritePortByte(static_cast<uint16_t>(smiCommandPort), SMI_VARIABLE_MAILBOX);
}

uint32_t GetUefiVariable(const char16_t* name, EFI_GUID guid, uint32_t offset, uint32_t size, uint32_t* value) {
  FillRequest(name, guid, offset, size, 0, VARIABLE_COMMAND_READ);
  uint32_t result = Exchange();
  if (result == HW_SUCCESS) *value = request.value;
  return result;
}

uint32_t SetUefiVariable(const char16_t* name, EFI_GUID guid, uint32_t offset, uint32_t size, uint32_t value) {
  FillRequest(name, guid, offset, size, value, VARIABLE_COMMAND_WRITE);
  return Exchange();
}

const SMI_VARIABLE_REQUEST& LastVariableRequest() { return request; }

void SmiMailboxForget() {
  mailboxAddress = 0;
  smiCommandPort = 0;
}

}  // namespace kestrel

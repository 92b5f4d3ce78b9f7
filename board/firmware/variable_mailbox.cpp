/*
 * Decodes a fixed-size request block in the machine's memory, looks up the variable it names in
 * the shared store and moves up to four little-endian bytes between the two. The request fields
 * are copied out before the answer overwrites the value and command words in place. A write edits
 * the stored bytes through the pointer from find() and then commits the whole store.
 */
#include "board/firmware/variable_mailbox.h"

#include <cstring>

#include "board/firmware/acpi_tables.h"
#include "board/firmware/le_bytes.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "board/machine/machine.h"

namespace board {

VariableMailbox::VariableMailbox(Machine& machine, VariableStore& store) : machine_(machine), store_(store) {
  machine.smi().on(SMI_VARIABLE_MAILBOX, [this](const SmiContext&) { serve(); });
}

void VariableMailbox::serve() {
  if (!enabled) return;
  uint8_t* block = requestBuffer(machine_.memory(), RAMB_ADDRESS, MAILBOX_REQUEST_SIZE, true);
  if (!block) return;
  ++requests_;
  uint32_t offset = le32(block + MAILBOX_OFFSET), size = le32(block + MAILBOX_LENGTH);
  uint32_t command = le32(block + MAILBOX_COMMAND);
  Guid guid;
  std::memcpy(guid.data(), block + MAILBOX_GUID, guid.size());
  std::u16string name;
  for (uint32_t i = 0; i < MAILBOX_NAME_CHARS; ++i) {
    char16_t c = char16_t(block[MAILBOX_NAME + 2 * i] | block[MAILBOX_NAME + 2 * i + 1] << 8);
    if (!c) break;
    name.push_back(c);
  }

  auto answer = [&](uint32_t status, uint32_t value) {
    putLe32(block + MAILBOX_VALUE, value);
    putLe32(block + MAILBOX_COMMAND, status);
  };
  if (command != MAILBOX_READ && command != MAILBOX_WRITE) return answer(MAILBOX_STATUS_UNSUPPORTED, 0);
  UefiVariable* v = store_.find(name, guid);
  if (!v) return answer(MAILBOX_STATUS_NOT_FOUND, 0);
  // Subtracting once offset is known to fit avoids the 32-bit wrap of offset + size. With 16 data
  // bytes, offset 14 and size 4 are refused because 4 > 2.
  if (size < 1 || size > 4 || offset > v->data.size() || size > v->data.size() - offset)
    return answer(MAILBOX_STATUS_INVALID_PARAMETER, 0);

  if (command == MAILBOX_READ) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) value |= uint32_t(v->data[offset + i]) << (8 * i);
    return answer(MAILBOX_STATUS_OK, value);
  }
  uint32_t value = le32(block + MAILBOX_VALUE);
  // Low byte first: size 2 with value 0x1234 stores 34 12, and the value's upper bytes are
  // ignored.
  for (uint32_t i = 0; i < size; ++i) v->data[offset + i] = uint8_t(value >> (8 * i));
  putLe32(block + MAILBOX_COMMAND, store_.commit() ? MAILBOX_STATUS_OK : MAILBOX_STATUS_DEVICE_ERROR);
}

}  // namespace board

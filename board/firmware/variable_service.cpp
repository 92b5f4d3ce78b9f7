/*
 * Serves the variable SMI by getting or setting one whole variable in the VariableStore. serve()
 * finds the command block through ESI and the header through that block, then get() or set()
 * follows the header's pointers to name and data. Their error byte comes back to serve(), which
 * writes the answer into the block.
 */
#include "board/firmware/variable_service.h"

#include <cstring>
#include <string>

#include "board/firmware/le_bytes.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "board/machine/machine.h"

namespace board {

namespace {
constexpr uint32_t kCommandSize = 128, kHeaderSize = 128;
}

VariableService::VariableService(Machine& machine, VariableStore& store) : machine_(machine), store_(store) {
  // The handler captures this, so the service must stay in place while the SMI can still arrive.
  machine.smi().on(SMI_VARIABLE_SERVICE, [this](const SmiContext& c) { serve(c); });
}

void VariableService::serve(const SmiContext& context) {
  if (!enabled) return;
  uint8_t* command = requestBuffer(machine_.memory(), context.registers[REG_ESI], kCommandSize, true);
  if (!command || command[0] != SMI_VARIABLE_SERVICE) return;  // nothing the firmware can answer
  uint8_t error = VARERR_INVALID_PARAMETER;
  uint8_t* header = requestBuffer(machine_.memory(), le32(command + VARCMD_HEADER), kHeaderSize, true);
  if (header) {
    switch (command[1]) {
      case VARCMD_GET: error = get(header); break;
      case VARCMD_SET: error = set(header); break;
      default: error = VARERR_UNSUPPORTED; break;
    }
  }
  // Cleared for failed requests too; byte 1 and the error word tell the caller how it went.
  command[0] = 0;
  command[1] = error;
  putLe32(command + VARCMD_ERROR, error ? 1 : 0);
}

// Appends to name, so the caller passes an empty string. A name that starts with the terminator is
// refused.
bool VariableService::readName(const uint8_t* header, std::u16string& name) {
  const uint8_t* text = requestBuffer(machine_.memory(), le32(header + VARHDR_NAME), VAR_NAME_BUFFER_SIZE, false);
  if (!text) return false;
  for (uint32_t i = 0; i < VAR_NAME_BUFFER_SIZE / 2; ++i) {
    char16_t c = char16_t(text[2 * i] | text[2 * i + 1] << 8);
    if (!c) return !name.empty();
    name.push_back(c);
  }
  return false;  // no terminator inside the name buffer
}

uint8_t VariableService::get(uint8_t* header) {
  std::u16string name;
  if (!readName(header, name)) return VARERR_INVALID_PARAMETER;
  Guid guid;
  std::memcpy(guid.data(), header + VARHDR_GUID, guid.size());
  const UefiVariable* v = store_.find(name, guid);
  if (!v) return VARERR_NOT_FOUND;
  // Read before the next line overwrites it with the real size. With room for 16 bytes and a
  // 256-byte variable, the caller gets 256 and the attributes back but no data, and can retry with
  // a larger buffer.
  uint32_t room = le32(header + VARHDR_SIZE);
  putLe32(header + VARHDR_SIZE, uint32_t(v->data.size()));
  putLe32(header + VARHDR_ATTRIBUTES, v->attributes);
  if (room < v->data.size()) return VARERR_BUFFER_TOO_SMALL;
  uint8_t* data = requestBuffer(machine_.memory(), le32(header + VARHDR_DATA), uint32_t(v->data.size()), true);
  if (!data) return VARERR_INVALID_PARAMETER;
  std::memcpy(data, v->data.data(), v->data.size());
  return 0;
}

uint8_t VariableService::set(uint8_t* header) {
  std::u16string name;
  if (!readName(header, name)) return VARERR_INVALID_PARAMETER;
  Guid guid;
  std::memcpy(guid.data(), header + VARHDR_GUID, guid.size());
  uint32_t attributes = le32(header + VARHDR_ATTRIBUTES), size = le32(header + VARHDR_SIZE);
  // A variable nobody can read after boot is meaningless, and runtime access needs boot access.
  if (size && (!(attributes & VAR_BOOTSERVICE_ACCESS) || (attributes & ~VAR_NV_BS_RT))) return VARERR_INVALID_PARAMETER;
  if (size > VAR_DATA_BUFFER_SIZE) return VARERR_INVALID_PARAMETER;
  const uint8_t* data = size ? requestBuffer(machine_.memory(), le32(header + VARHDR_DATA), size, false) : nullptr;
  if (size && !data) return VARERR_INVALID_PARAMETER;
  // Size 0 deletes. The store's set() does not report a missing variable, so that case is caught
  // here.
  if (!size && !store_.find(name, guid)) return VARERR_NOT_FOUND;
  // For a deletion data is null and the range is empty. On a device error the change still holds
  // in memory.
  return store_.set(name, guid, attributes, std::vector<uint8_t>(data, data + size)) ? 0 : VARERR_DEVICE_ERROR;
}

}  // namespace board

#pragma once
// The variable mailbox: SMI 0x90 on the FADT's SMI command port serves one request block at
// RAMB, reading or writing a slice of one to four bytes of a UEFI variable.
//
// The answer is written back into the block. On success the command word becomes
// MAILBOX_STATUS_OK and, for a read, the value word holds the slice (zero-extended). On a
// refusal the value word is 0 and the command word holds the reason:
//   MAILBOX_STATUS_NOT_FOUND          no variable of that name and GUID
//   MAILBOX_STATUS_INVALID_PARAMETER  size not 1 to 4, or the slice reaches past the variable
//   MAILBOX_STATUS_UNSUPPORTED        neither the read nor the write command
// A refused write changes nothing. A write answered MAILBOX_STATUS_DEVICE_ERROR took effect
// but could not be stored, so it is lost at the next power-on.
#include <cstddef>
#include <cstdint>

#include "regs/firmware_smi.h"

namespace board {

class Machine;
class VariableStore;

// The request block's fields as offsets into the block (firmware_smi::SMI_VARIABLE_REQUEST), the
// form the handler reads the block's bytes in.
using Request = firmware_smi::SMI_VARIABLE_REQUEST;
constexpr uint32_t MAILBOX_SIZE = firmware_smi::SMI_MAILBOX_SIZE;
constexpr uint32_t MAILBOX_REQUEST_SIZE = sizeof(Request);
constexpr size_t MAILBOX_OFFSET = offsetof(Request, offset);  // u32, byte offset of the slice
constexpr size_t MAILBOX_LENGTH = offsetof(Request, size);    // u32, 1 to 4
constexpr size_t MAILBOX_VALUE = offsetof(Request, value);
constexpr size_t MAILBOX_COMMAND = offsetof(Request, command);  // u32, answered with a MAILBOX_STATUS_*
constexpr size_t MAILBOX_GUID = offsetof(Request, guid);
constexpr size_t MAILBOX_NAME = offsetof(Request, name);
constexpr uint32_t MAILBOX_NAME_CHARS = firmware_smi::VARIABLE_NAME_CHARS;

constexpr uint32_t MAILBOX_READ = firmware_smi::VARIABLE_COMMAND_READ;
constexpr uint32_t MAILBOX_WRITE = firmware_smi::VARIABLE_COMMAND_WRITE;
constexpr uint32_t MAILBOX_STATUS_OK = firmware_smi::VARIABLE_ANSWER_SERVED;
constexpr uint32_t MAILBOX_STATUS_INVALID_PARAMETER = firmware_smi::VARIABLE_STATUS_INVALID_PARAMETER;
constexpr uint32_t MAILBOX_STATUS_UNSUPPORTED = firmware_smi::VARIABLE_STATUS_UNSUPPORTED;
constexpr uint32_t MAILBOX_STATUS_DEVICE_ERROR = firmware_smi::VARIABLE_STATUS_DEVICE_ERROR;
constexpr uint32_t MAILBOX_STATUS_NOT_FOUND = firmware_smi::VARIABLE_STATUS_NOT_FOUND;

class VariableMailbox {
 public:
  VariableMailbox(Machine& machine, VariableStore& store);
  void serve();
  uint32_t requests() const { return requests_; }
  bool enabled = true;  // cleared when the board loses power

 private:
  Machine& machine_;
  VariableStore& store_;
  uint32_t requests_ = 0;
};

}  // namespace board

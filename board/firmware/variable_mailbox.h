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

namespace board {

class Machine;
class VariableStore;

constexpr uint32_t MAILBOX_SIZE = 0x10000;
constexpr uint32_t MAILBOX_REQUEST_SIZE = 272;
constexpr size_t MAILBOX_OFFSET = 0;    // u32, byte offset of the slice
constexpr size_t MAILBOX_LENGTH = 4;    // u32, 1 to 4
constexpr size_t MAILBOX_VALUE = 8;     // u32
constexpr size_t MAILBOX_COMMAND = 12;  // u32, answered with a MAILBOX_STATUS_*
constexpr size_t MAILBOX_GUID = 16;
constexpr size_t MAILBOX_NAME = 32;  // UTF-16LE, ends at a zero character or the block's end
constexpr uint32_t MAILBOX_NAME_CHARS = (MAILBOX_REQUEST_SIZE - MAILBOX_NAME) / 2;

constexpr uint32_t MAILBOX_READ = 0x80000006;
constexpr uint32_t MAILBOX_WRITE = 0x80000007;
constexpr uint32_t MAILBOX_STATUS_OK = 0;
constexpr uint32_t MAILBOX_STATUS_INVALID_PARAMETER = 0x80000002;
constexpr uint32_t MAILBOX_STATUS_UNSUPPORTED = 0x80000003;
constexpr uint32_t MAILBOX_STATUS_DEVICE_ERROR = 0x80000007;
constexpr uint32_t MAILBOX_STATUS_NOT_FOUND = 0x8000000E;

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

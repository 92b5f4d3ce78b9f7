#pragma once
// The variable service: SMI 0xEF with the command block's physical address in ESI. It gets and
// sets whole UEFI variables of the same store the mailbox serves, through the header, name and
// data buffers the command block points to (the firmware's ANVM buffers or the caller's own).
// A request is marked as served by replacing the 0xEF in byte 0; an error sets bit 0 of the
// word at offset 24 and puts the error byte in byte 1.
#include <cstdint>
#include <string>

namespace board {

class Machine;
class VariableStore;
struct SmiContext;

class VariableService {
 public:
  VariableService(Machine& machine, VariableStore& store);
  void serve(const SmiContext& context);
  bool enabled = true;  // cleared when the board loses power

 private:
  uint8_t get(uint8_t* header);
  uint8_t set(uint8_t* header);
  // The name the header points to, or false when it is not a terminated text in memory.
  bool readName(const uint8_t* header, std::u16string& name);

  Machine& machine_;
  VariableStore& store_;
};

}  // namespace board

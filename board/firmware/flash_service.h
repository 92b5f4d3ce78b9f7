#pragma once
// The flash service: SMIs 0x20 (begin) to 0x24 (end) with the FLASH_PARAMS block's physical
// address in EBX. Read (0x21) copies flash into the data buffer, erase (0x22) clears the 4 KB
// sectors the range touches, write (0x23) programs the data buffer (no page
// program for a page of all 0xFF, which would change nothing); each answers in the status
// byte. A read whose data buffer holds "ClearNV" with offset and count 0 instead resets the
// UEFI variables to the firmware's defaults. Begin and end read no parameters.
#include <cstdint>
#include <functional>
#include <vector>

namespace board {

class Machine;
class SpiFlash;
class VariableStore;
struct SmiContext;

class FlashService {
 public:
  FlashService(Machine& machine, SpiFlash& flash, VariableStore& variables);
  void powerOn();
  // Each handler is called once when the board loses power at the request the knob names.
  void onPowerCut(std::function<void()> handler) { powerCut_.push_back(std::move(handler)); }

  uint32_t requests() const { return requests_; }
  bool sessionOpen() const { return sessionOpen_; }
  bool enabled = true;  // cleared when the board loses power

 private:
  void serve(const SmiContext& context);
  uint8_t transfer(uint8_t command, uint8_t* params);

  Machine& machine_;
  SpiFlash& flash_;
  VariableStore& variables_;
  std::vector<std::function<void()>> powerCut_;
  uint32_t requests_ = 0;
  bool sessionOpen_ = false;
  uint32_t powerCutAt_ = 0;  // flash.power_cut_at
};

}  // namespace board

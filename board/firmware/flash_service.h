#pragma once
// The flash service: SMIs 0x20 (begin) to 0x24 (end) with the FLASH_PARAMS block's physical
// address in EBX. Read (0x21) copies flash into the data buffer, erase (0x22) clears the 4 KB
// sectors the range touches, write (0x23) programs the data buffer (no page
// program for a page of all 0xFF, which would change nothing); each answers in the status
// byte. A read whose data buffer holds "ClearNV" with offset and count 0 instead resets the
// UEFI variables to the firmware's defaults. Begin and end read no parameters and answer in the
// status byte (unless flash.session_status_untouched).
//
// Erases and writes serve only the update of a capsule the secure-update service verified:
// between a begin that follows the verification and the end, over the regions an update writes,
// and only with bytes of that capsule or the board's own data it carries (the BSA_ serial data
// and the merged NVRAM record block, both as the flash held them at the begin). Anything else
// is refused and changes nothing. An end that finds the capsule's identity block in the flash
// raises the secure update's version floor.
//
// The first begin of an update keeps the board's own data as the flash holds it, in the state
// directory ("update_board_data.bin"), until an end: a begin that finds it kept (the last update
// was cut) first puts back what the cut erased of it, so that the update carries it again.
#include <cstdint>
#include <functional>
#include <vector>

namespace board {

class Machine;
class SpiFlash;
class SecureUpdate;
class VariableStore;
struct SmiContext;

class FlashService {
 public:
  FlashService(Machine& machine, SpiFlash& flash, VariableStore& variables, SecureUpdate& secure);
  void powerOn();
  // Each handler is called once when the board loses power at the request the knob names.
  void onPowerCut(std::function<void()> handler) { powerCut_.push_back(std::move(handler)); }

  uint32_t requests() const { return requests_; }
  bool sessionOpen() const { return sessionOpen_; }
  // An update of a verified capsule is in progress: erases and writes of it are served.
  bool updateInProgress() const;
  bool enabled = true;  // cleared when the board loses power

 private:
  void serve(const SmiContext& context);
  uint8_t transfer(uint8_t command, uint8_t* params);
  uint8_t begin();
  void end();
  void keepBoardData();
  void restoreBoardData(const std::vector<uint8_t>& kept);
  [[nodiscard]] bool updateWrites(uint32_t offset, uint32_t count) const;
  [[nodiscard]] bool capsuleBytes(uint32_t offset, const uint8_t* data, uint32_t count) const;

  // A stretch of the flash whose bytes may be the capsule's or, all of them, the board's own.
  struct BoardData {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
  };

  Machine& machine_;
  SpiFlash& flash_;
  VariableStore& variables_;
  SecureUpdate& secure_;
  std::vector<std::function<void()>> powerCut_;
  uint32_t requests_ = 0;
  bool sessionOpen_ = false;
  // The capsule image the open session updates to, and the board's own data it may carry.
  const uint8_t* image_ = nullptr;
  std::vector<BoardData> boardData_;
  uint32_t powerCutAt_ = 0;              // flash.power_cut_at
  bool sessionStatusUntouched_ = false;  // flash.session_status_untouched
};

}  // namespace board

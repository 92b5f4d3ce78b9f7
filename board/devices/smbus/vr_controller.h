#pragma once
// The voltage-regulator controller at SMBus address 0x20: two rails (processor core and
// graphics), each set either by the processor's own VID request or by the VID register, plus an
// offset; load-line calibration; power-phase control. The firmware also drives it at run time,
// through SmbusHost's firmware path. Its registers keep their values while the board has standby
// power, so they persist in the state directory.
#include <cstdint>

#include "board/devices/smbus/register_device.h"

namespace board {

class Machine;

class VrController : public SmbusRegisterDevice {
 public:
  enum class Rail { Core, Graphics };

  VrController(Machine& machine, SmbusBus& bus);
  const char* name() const override { return "vr controller"; }
  void powerOn() override;
  std::string summary() const override;
  // What the rail puts out now.
  uint32_t millivolts(Rail rail) const;
  // Load-line calibration level 1-8, 0 when the registers hold no level (or disagree).
  unsigned loadLineLevel(Rail rail) const;
  // Every core phase stays on and none is shed at light load.
  bool allPhases() const;

 private:
  struct RailRegs;
  static const RailRegs& regsOf(Rail rail);
  uint8_t written(uint8_t command, uint8_t value) const override;

  // Knobs.
  bool absoluteMode_ = true;
  uint8_t coreRequestVid_;
  uint8_t gfxRequestVid_;
};

}  // namespace board

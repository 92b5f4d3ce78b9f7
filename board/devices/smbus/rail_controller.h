#pragma once
// The controller of the memory, processor-input and PLL-termination rails at SMBus address
// 0x10. Each rail register holds a sign-and-magnitude number of steps from the rail's nominal
// voltage. Like the core regulator, it keeps its registers on standby power.
#include <cstdint>

#include "board/devices/smbus/register_device.h"

namespace board {

class Machine;

class RailController : public SmbusRegisterDevice {
 public:
  struct RailDef {
    uint8_t command;
    const char* name;
    uint32_t nominalMv;
    uint32_t stepUv;
  };
  static const RailDef kRails[3];

  RailController(Machine& machine, SmbusBus& bus);
  const char* name() const override { return "rail controller"; }
  std::string summary() const override;
  // The rail's output in microvolts (the memory rail moves in 5 mV steps from 1.2 V).
  uint32_t microvolts(uint8_t command) const;

 private:
  static const RailDef* find(uint8_t command);
};

}  // namespace board

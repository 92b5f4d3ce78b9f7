#pragma once
// The chipset's advanced power management ports: a write to APM_CNT raises a software SMI with
// the byte written; APM_STS is a scratch byte the firmware and the caller may share.
#include <cstdint>

#include "board/machine/device.h"

namespace board {

class Machine;

constexpr uint16_t APM_CNT = 0xB2;
constexpr uint16_t APM_STS = 0xB3;

class ApmPort : public Device, public IoDevice {
 public:
  explicit ApmPort(Machine& machine);
  const char* name() const override { return "apm"; }
  std::string summary() const override { return "software SMI on port 0xB2"; }
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

 private:
  Machine& machine_;
  uint8_t control_ = 0;
  uint8_t status_ = 0;
};

}  // namespace board

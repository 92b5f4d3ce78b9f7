#pragma once
// The processor's overclocking mailbox in MSR_OC_MAILBOX. Software writes a request with the
// run/busy bit set; the processor runs the command, then clears the bit and leaves the
// completion code in the command field and the answer in the data word. A request written
// while the bit is still set is ignored. The mailbox keeps a voltage/frequency record per domain,
// the global configuration word and the AVX ratio offsets.
#include <cstdint>
#include <string>

#include "board/machine/device.h"
#include "regs/oc_mailbox_regs.h"

namespace board {

class Machine;
class RatioRegisters;
class GtRegisters;

class OcMailbox : public Device {
 public:
  // Raw fields as the data word carries them (voltages in 1/1024 V).
  struct VfRecord {
    uint8_t maxOcRatio;
    uint8_t voltageMode;
    uint16_t voltageTarget;  // 12 bits
    uint16_t voltageOffset;  // 11-bit two's complement
  };
  static_assert(sizeof(VfRecord) == 6);

  OcMailbox(Machine& machine, const RatioRegisters& ratios, const GtRegisters& gt);
  const char* name() const override { return "oc mailbox"; }
  void powerOn() override;
  std::string summary() const override;

  const VfRecord& vf(uint8_t domain) const { return state_.vf[domain % cpu::OC_DOMAIN_COUNT]; }
  uint32_t globalConfig() const { return state_.globalConfig; }
  uint32_t avxRatioOffsets() const { return state_.avxRatioOffsets; }
  bool busy() const { return (register_ & cpu::OC_MAILBOX_RUN_BUSY) != 0; }
  uint32_t commandsRun() const { return commandsRun_; }

 private:
  // What the commands change; it persists with the board's state.
  struct State {
    VfRecord vf[cpu::OC_DOMAIN_COUNT];
    uint32_t globalConfig;
    uint32_t avxRatioOffsets;
  };
  static_assert(sizeof(State) == 44);

  void msrWrite(uint64_t value);
  void setRegister(uint64_t value);
  void complete();
  void runFirmwareCommand();
  // Runs one command; returns its completion code, and the answer in data.
  uint8_t run(uint8_t command, uint8_t domain, uint32_t& data);
  uint8_t setVfSettings(uint8_t domain, uint32_t data);
  bool domainPresent(uint8_t domain) const;
  uint32_t capabilities(uint8_t domain) const;
  uint8_t fusedRatio(uint8_t domain) const;
  uint8_t refuse(uint8_t command, uint8_t code, const char* why);
  void save();

  Machine& machine_;
  const RatioRegisters& ratios_;
  const GtRegisters& gt_;
  State state_{};
  uint64_t register_ = 0;
  uint32_t commandsRun_ = 0;

  uint32_t latencyMs_ = 0;
  uint32_t firmwareAfterMs_ = 0;
  bool staysBusy_ = false;
  uint32_t ratioOcDomains_ =
      1u << cpu::OC_DOMAIN_CORE | 1u << cpu::OC_DOMAIN_GT | 1u << cpu::OC_DOMAIN_RING | 1u << cpu::OC_DOMAIN_L2_ATOM;
  uint32_t resetGlobalConfig_ = 0;
  bool avxOffsetSupported_ = true;
};

}  // namespace board

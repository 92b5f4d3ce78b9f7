#pragma once
// The processor as the libraries see it: MSRs and CPUID leaves. Registers are defined by the
// devices that own them (the tuning registers, the thermal registers); an undefined MSR raises
// a general-protection fault on real hardware, which the driver reports as a failed call.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "board/machine/device.h"
#include "regs/cpu_regs.h"

namespace board {

class Knobs;

class Processor : public Device {
 public:
  using CpuidRegs = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX

  explicit Processor(Knobs& knobs);
  const char* name() const override { return "processor"; }
  void powerOn() override;
  std::string summary() const override;

  // An MSR with its reset value; only the bits of writeMask change on a write.
  void defineMsr(uint32_t index, uint64_t value, uint64_t writeMask = ~0ull);
  // A register whose writes fault, as writes to read-only MSRs do.
  void defineReadOnlyMsr(uint32_t index, uint64_t value);
  // Behaviour behind a register: a read computes the value, a write acts on what was written.
  void onMsrRead(uint32_t index, std::function<uint64_t(uint64_t stored)> read);
  void onMsrWrite(uint32_t index, std::function<void(uint64_t written)> write);
  bool hasMsr(uint32_t index) const { return msrs_.count(index) != 0; }
  // What the register holds, without running its behaviour.
  uint64_t msr(uint32_t index) const;
  void setMsr(uint32_t index, uint64_t value);

  bool readMsr(uint32_t index, uint64_t& value);
  bool writeMsr(uint32_t index, uint64_t value);

  void setCpuid(uint32_t leaf, uint32_t subleaf, CpuidRegs regs);
  CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) const;

  uint32_t performanceCores() const { return performanceCores_; }
  uint32_t efficientCores() const { return efficientCores_; }
  uint32_t maxNonTurboRatio() const { return maxNonTurboRatio_; }

 private:
  struct Msr {
    uint64_t value = 0;
    uint64_t writeMask = ~0ull;
    bool writeFaults = false;
    std::function<uint64_t(uint64_t)> read;
    std::function<void(uint64_t)> write;
  };
  void defineCpuid();

  std::map<uint32_t, Msr> msrs_;
  std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> cpuid_;
  uint32_t performanceCores_ = 8;
  uint32_t efficientCores_ = 8;
  uint32_t maxNonTurboRatio_ = 36;
};

}  // namespace board

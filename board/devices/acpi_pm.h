#pragma once
// The chipset's ACPI power-management I/O block at PMBASE: PM1 status and enable, PM1 control,
// the PM timer and the SMI enable register.
#include <cstdint>
#include <functional>

#include "board/machine/device.h"

namespace board {

class Machine;

constexpr uint16_t PMBASE = 0x1800;
constexpr uint16_t PMBASE_SIZE = 0x80;

constexpr uint16_t PM1_STS = 0x00;  // 16 bits, write 1 to clear
constexpr uint16_t PM1_STS_TMR = 1u << 0;
constexpr uint16_t PM1_STS_GBL = 1u << 5;  // the firmware released the global lock to a waiter
constexpr uint16_t PM1_STS_PWRBTN = 1u << 8;
constexpr uint16_t PM1_STS_WAK = 1u << 15;
constexpr uint16_t PM1_EN = 0x02;  // 16 bits
constexpr uint16_t PM1_EN_TMR = 1u << 0;
constexpr uint16_t PM1_EN_GBL = 1u << 5;  // the firmware takes part in the global lock
constexpr uint16_t PM1_EN_PWRBTN = 1u << 8;
constexpr uint16_t PM1_CNT = 0x04;  // 32 bits
constexpr uint32_t PM1_CNT_SCI_EN = 1u << 0;
constexpr uint32_t PM1_CNT_GBL_RLS = 1u << 2;  // write-only: the OS released the global lock
constexpr uint16_t PM1_TMR = 0x08;             // 32 bits, read-only, 3.579545 MHz
constexpr uint32_t PM_TIMER_HZ = 3579545;
constexpr uint16_t SMI_EN = 0x30;  // 32 bits
constexpr uint32_t SMI_EN_GBL_SMI = 1u << 0;
constexpr uint32_t SMI_EN_EOS = 1u << 1;
constexpr uint32_t SMI_EN_APMC = 1u << 5;
constexpr uint32_t SMI_EN_BIOS_RLS = 1u << 7;  // write-only: a lock release, raises GBL_STS
constexpr uint16_t SMI_STS = 0x34;             // 32 bits, write 1 to clear
constexpr uint32_t SMI_STS_APM = 1u << 5;

// PM1 status and enable read together as one 32-bit value at PMBASE.
constexpr uint32_t PM1_EVT_GBL_EN = uint32_t(PM1_EN_GBL) << 16;

class AcpiPm : public Device, public IoDevice {
 public:
  explicit AcpiPm(Machine& machine);
  const char* name() const override { return "acpi-pm"; }
  void powerOn() override;
  std::string summary() const override { return "PM1 block, PM timer and SMI_EN at 0x1800"; }
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  struct State {
    uint16_t pm1Status = 0;
    uint16_t pm1Enable = 0;
    uint32_t pm1Control = 0;
    uint32_t smiEnable = 0;
    uint32_t smiStatus = 0;
  };
  const State& state() const { return s_; }
  void setStatus(uint16_t bits) { s_.pm1Status |= bits; }
  void setSciEnabled(bool on);
  // Called when software signals a global-lock release (BIOS_RLS or GBL_RLS written).
  void onLockReleaseSignal(std::function<void()> handler) { releaseSignal_ = std::move(handler); }

 private:
  uint32_t readRegister(uint16_t offset);
  void writeRegister(uint16_t offset, uint32_t value, uint32_t bytesMask);

  Machine& machine_;
  State s_;
  std::function<void()> releaseSignal_;
  bool firmwareUsesLock_ = true;
};

}  // namespace board

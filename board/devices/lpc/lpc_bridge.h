#pragma once
// The PCH's LPC/eSPI bridge at 0:31.0 and the mirrors of its legacy decode registers in the DMI
// private register block at 0xE0880000. An I/O cycle reaches the LPC side only when both the
// bridge's registers and their mirrors decode it, so a change made on one side alone opens
// nothing. Once the lock bit in the DMI block is set, the mirrors refuse every write until reset.
#include <array>
#include <cstdint>
#include <vector>

#include "board/devices/pci/pci_function.h"
#include "board/devices/pci/pcie_window.h"
#include "board/machine/device.h"
#include "regs/pch_lpc_regs.h"

namespace board {

class Machine;

// What a decode register set (the bridge's or the mirror's) holds.
struct LpcDecodes {
  uint16_t ioDecode = 0;   // LPC_IOD
  uint16_t ioEnables = 0;  // LPC_IOE
  std::array<uint32_t, pch_lpc::LPC_GEN_DEC_COUNT> generic{};

  bool covers(uint16_t port) const;
};

class LpcBridge : public Device, public PciFunction, public MmioDevice {
 public:
  static constexpr uint16_t DEFAULT_DEVICE_ID = 0x7A84;  // a 600-series desktop PCH

  LpcBridge(Machine& machine, PcieWindow& window);
  const char* name() const override { return "lpc bridge"; }
  void powerOn() override;
  std::string summary() const override;

  uint32_t mmioRead(uint64_t offset, unsigned width) override;
  void mmioWrite(uint64_t offset, unsigned width, uint32_t value) override;

  // Is the port forwarded to the LPC/eSPI devices (the Super I/O, the UART behind it)?
  bool forwards(uint16_t port) const { return bridge().covers(port) && mirror().covers(port); }
  LpcDecodes bridge() const;
  LpcDecodes mirror() const;
  bool locked() const;
  // Mirror writes dropped because of the lock.
  uint32_t refusedWrites() const { return state_.refusedWrites; }

 private:
  struct State {
    std::array<uint8_t, pch_lpc::PCH_DMI_SIZE> dmi{};
    uint32_t refusedWrites = 0;
  };
  static bool isMirror(uint64_t offset);
  uint32_t dmiGet(uint32_t offset, unsigned width) const;
  void dmiSet(uint32_t offset, unsigned width, uint32_t value);
  void applyDecodes(const LpcDecodes& d);

  Machine& machine_;
  PcieWindow& window_;
  State state_;
  // Knobs: what the bridge holds at reset, as firmware that ran before would have left it.
  uint16_t deviceId_ = DEFAULT_DEVICE_ID;
  uint16_t resetIoDecode_ = 0;
  uint16_t resetIoEnables_ = 0;
  std::vector<uint64_t> resetGeneric_;
  uint16_t espiEnables_ = 0;
  bool resetLocked_ = false;
};

}  // namespace board

#pragma once
// The real-time clock's battery-backed RAM behind the index/data pairs 0x70/0x71 (bank 0) and
// 0x72/0x73 (bank 1). Its 256 bytes persist in the state directory.
#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "board/machine/device.h"

namespace board {

class Machine;

constexpr uint16_t CMOS_INDEX = 0x70, CMOS_DATA = 0x71;
constexpr uint16_t CMOS_EXT_INDEX = 0x72, CMOS_EXT_DATA = 0x73;
constexpr uint8_t CMOS_INDEX_NMI_DISABLE = 0x80;  // bit 7 of port 0x70 masks NMI, not an address bit
constexpr uint8_t RTC_REG_A = 0x0A, RTC_REG_B = 0x0B, RTC_REG_C = 0x0C, RTC_REG_D = 0x0D;
constexpr uint8_t RTC_REG_D_VRT = 0x80;  // valid RAM and time: the battery is good

class Cmos : public Device, public IoDevice {
 public:
  explicit Cmos(Machine& machine);
  const char* name() const override { return "cmos"; }
  void powerOn() override;
  std::string summary() const override { return "256 bytes at ports 0x70-0x73"; }
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  uint8_t byte(uint8_t index) const { return ram_[index]; }
  // A byte the firmware keeps up to date itself: the port reads `source`, writes leave it alone.
  void setSource(uint8_t index, std::function<uint8_t()> source) { sources_[index] = std::move(source); }
  void setByte(uint8_t index, uint8_t value);
  // The board lost power: the battery keeps what was written, and nothing more is written.
  void freeze() { frozen_ = true; }

 private:
  void loadState();
  uint8_t readByte(uint8_t index) const;
  void writeByte(uint8_t index, uint8_t value);
  Machine& machine_;
  std::map<uint8_t, std::function<uint8_t()>> sources_;
  std::array<uint8_t, 256> ram_{};
  uint8_t index_ = 0;
  uint8_t extIndex_ = 0;
  bool frozen_ = false;
};

}  // namespace board

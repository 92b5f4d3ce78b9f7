#pragma once
// The Super I/O's hardware monitor: sixteen banks of registers behind the index/data pair
// 0x295/0x296 (bank select CR4E in every bank) and the read-only readout window at 0xA00. It
// models the board around it: temperatures that follow the load, rails seen through their
// dividers, and the fan controllers with the fans on their headers, brought up to the board's
// clock whenever software looks.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "board/devices/superio/fan.h"
#include "board/machine/device.h"
#include "regs/superio_regs.h"

namespace board {

class Machine;
class SuperIo;

enum class FanHeader : uint8_t { Cpu, CpuOpt, Chassis1, Chassis2 };
constexpr unsigned FAN_HEADER_COUNT = 4;
enum class VoltageInput : uint8_t { Vcore, V12, V5, V3_3, Vdram };
constexpr unsigned VOLTAGE_INPUT_COUNT = 5;
enum class Thermal : uint8_t { Cpu, Package, MotherBoard, Aux0, Aux3 };
constexpr unsigned THERMAL_COUNT = 5;

class HwMonitor : public Device, public IoDevice {
 public:
  HwMonitor(Machine& machine, SuperIo& superIo);
  const char* name() const override { return "hardware monitor"; }
  void powerOn() override;
  std::string summary() const override;
  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

  // The board around the monitor, for tests and other devices.
  void setLoad(uint32_t percent);
  void setRail(VoltageInput input, uint32_t millivolts);
  // A regulator that feeds the input: its output replaces the rail knob.
  void setRailSource(VoltageInput input, std::function<uint32_t()> millivolts);
  void forceReadout(uint8_t reg, uint8_t raw) { forced_[reg] = raw; }
  void releaseReadout(uint8_t reg) { forced_.erase(reg); }
  double temperature(Thermal t);
  uint32_t rpm(FanHeader h);
  uint8_t duty(uint8_t bank);  // of the controller in that bank
  bool headerPwm(FanHeader h) const;
  // The header's low-speed (EQ) switch is on: its fan gets hwm.low_speed_percent of the drive.
  bool headerLowSpeed(FanHeader h) const;
  uint8_t bankSelect() const { return state_.bankSelect; }
  uint8_t bankRegister(uint8_t bank, uint8_t reg) const { return state_.banks[bank & 0xF][reg]; }
  Fan& fan(FanHeader h) { return fans_[unsigned(h)]; }

  // The firmware's own fan control pass through the same index/data pair. The firmware agent
  // calls it while it holds the ACPI global lock; it leaves the bank select and index where its
  // last access put them, which is why software keeps the lock around its own sequences.
  void firmwareFanPass();

 private:
  struct State {
    uint8_t index = 0;
    uint8_t bankSelect = sio::HWM_BANK_SELECT_RESET;
    std::array<MonitorBank, sio::HWM_BANK_COUNT> banks{};
    std::array<MonitorBank, 3> latched{};  // controller registers in force (CR28 update gate)
    std::array<FanController, 3> controllers{};
    std::array<double, THERMAL_COUNT> temps{};
    uint64_t lastMs = 0;
  };

  void catchUp();
  void step(double dtMs);
  double targetTemperature(Thermal t) const;
  double sourceTemperature(unsigned controller, uint8_t code) const;
  double controllerTemperature(unsigned controller) const;
  double drive(FanHeader h) const;
  uint8_t readBank(uint8_t bank, uint8_t reg);
  void writeBank(uint8_t bank, uint8_t reg, uint8_t value);
  uint8_t readout(uint8_t reg);
  uint8_t voltageRaw(VoltageInput input) const;

  Machine& machine_;
  SuperIo& superIo_;
  State state_;
  std::array<Fan, FAN_HEADER_COUNT> fans_;
  std::map<uint8_t, uint8_t> forced_;
  std::array<std::function<uint32_t()>, VOLTAGE_INPUT_COUNT> railSources_;

  // Knobs.
  uint32_t loadPercent_ = 10;
  int32_t ambientC_ = 25;
  uint32_t thermalTauMs_ = 8000;
  uint32_t lowSpeedPercent_ = 60;
  std::array<uint32_t, VOLTAGE_INPUT_COUNT> railsMv_{1200, 12000, 5000, 3300, 1200};
  std::vector<uint64_t> forceKnob_;  // 0xRRVV: readout register RR reads VV
};

}  // namespace board

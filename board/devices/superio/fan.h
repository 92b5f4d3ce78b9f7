#pragma once
// The fan control engine of the hardware monitor: a controller turns its temperature into a
// duty by its mode, and a fan on the header follows the drive it gets, with inertia, a stall
// below its minimum drive and the tachometer pulses the monitor counts.
#include <array>
#include <cstdint>

namespace board {

using MonitorBank = std::array<uint8_t, 256>;

class FanController {
 public:
  // Registers as latched by the controller, the temperature of its source(s) in degrees C.
  void reset(uint8_t duty) {
    duty_ = duty;
    cruiseMs_ = 0;
  }
  void step(const MonitorBank& regs, double temperatureC, double dtMs);
  uint8_t duty() const { return duty_; }

  static uint8_t smartFanDuty(const MonitorBank& regs, double temperatureC);

 private:
  uint8_t duty_ = 0;
  double cruiseMs_ = 0;  // time since the last thermal cruise step
};

struct FanKnobs {
  bool present = true;
  bool fourPin = true;       // has the PWM input; a 3-pin fan runs on the header's voltage only
  uint32_t maxRpm = 1500;    // at full drive
  uint32_t minDuty = 0x30;   // below this drive (of 255) the fan stalls
  uint32_t spinUpMs = 2000;  // to come within 5 % of a new speed
  bool stalled = false;      // rotor blocked: no pulses whatever the drive
};

class Fan {
 public:
  explicit Fan(FanKnobs knobs) : knobs(knobs) {}

  // drive is the share of full speed the header gives this fan, 0..1.
  double targetRpm(double drive) const;
  void settle(double drive) { rpm_ = targetRpm(drive); }
  void step(double drive, double dtMs);
  // What the tachometer shows: nothing from an absent or blocked fan.
  uint32_t rpm() const;
  uint16_t count() const;  // FANIN count: clock / RPM, all ones without pulses

  FanKnobs knobs;

 private:
  double rpm_ = 0;
};

}  // namespace board

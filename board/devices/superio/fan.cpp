#include "board/devices/superio/fan.h"

#include <algorithm>
#include <cmath>

#include "regs/superio_regs.h"

namespace board {

using namespace sio;

// Linear between the four points, the first duty below the first point, full duty from the
// critical temperature on.
uint8_t FanController::smartFanDuty(const MonitorBank& regs, double t) {
  if (t >= regs[FAN_CRITICAL_TEMP]) return 0xFF;
  if (t <= regs[SF4_TEMP_1]) return regs[SF4_DUTY_1];
  for (unsigned i = 1; i < 4; ++i) {
    double t0 = regs[SF4_TEMP_1 + i - 1], t1 = regs[SF4_TEMP_1 + i];
    double d0 = regs[SF4_DUTY_1 + i - 1], d1 = regs[SF4_DUTY_1 + i];
    if (t <= t1) return t1 <= t0 ? uint8_t(d1) : uint8_t(std::lround(d0 + (d1 - d0) * (t - t0) / (t1 - t0)));
  }
  return regs[SF4_DUTY_1 + 3];
}

void FanController::step(const MonitorBank& regs, double t, double dtMs) {
  switch (regs[FAN_MODE] >> FAN_MODE_SHIFT) {
    case FAN_MODE_MANUAL: duty_ = regs[FAN_OUT_VALUE]; break;
    case FAN_MODE_SMART_FAN_IV: duty_ = smartFanDuty(regs, t); break;
    case FAN_MODE_THERMAL_CRUISE: {
      // One duty step per step time while the temperature is outside target +- tolerance.
      double target = regs[FAN_TARGET_TEMP], tolerance = regs[FAN_TOLERANCE] & 7;
      bool up = t > target + tolerance, down = t < target - tolerance;
      double interval = 100.0 * std::max<uint8_t>(1, up ? regs[FAN_STEP_UP_TIME] : regs[FAN_STEP_DOWN_TIME]);
      cruiseMs_ += dtMs;
      while ((up || down) && cruiseMs_ >= interval) {
        cruiseMs_ -= interval;
        if (up && duty_ < 0xFF) ++duty_;
        if (down && duty_ > regs[FAN_STOP_VALUE]) --duty_;
      }
      if (!up && !down) cruiseMs_ = 0;
      if (t >= regs[FAN_CRITICAL_TEMP]) duty_ = 0xFF;
      break;
    }
    default: duty_ = 0xFF; break;  // modes the controller does not know run the fan at full speed
  }
}

double Fan::targetRpm(double drive) const {
  if (drive * 255.0 < knobs.minDuty) return 0;
  return knobs.maxRpm * std::min(drive, 1.0);
}

void Fan::step(double drive, double dtMs) {
  double tau = std::max<double>(1, knobs.spinUpMs) / 3.0;  // e^-3: within 5 % after spinUpMs
  double target = targetRpm(drive);
  rpm_ += (target - rpm_) * (1.0 - std::exp(-dtMs / tau));
}

uint32_t Fan::rpm() const {
  if (!knobs.present || knobs.stalled) return 0;
  return uint32_t(std::min(std::lround(rpm_), 0xFFFFl));
}

uint16_t Fan::count() const {
  uint32_t r = rpm();
  if (r == 0) return 0xFFFF;
  return uint16_t(std::min<uint32_t>(FANIN_COUNT_CLOCK / r, 0xFFFE));
}

}  // namespace board

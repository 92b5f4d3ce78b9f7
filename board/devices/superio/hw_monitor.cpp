/*
 * Models the sensors, fan controllers and fans behind the monitor's registers on demand. Nothing
 * runs between accesses: a port access, a query or a load change first calls catchUp(), which
 * replays the time since lastMs through step(). Each step moves the temperatures, then runs the
 * controllers on them, then the fans on the resulting duties. Register reads mix stored bank bytes
 * with values worked out from that state, while rails have no history and are converted when read.
 * The wiring tables are indexed by the header's enums, so their row order must match the enum
 * order.
 */
#include "board/devices/superio/hw_monitor.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "board/devices/superio/superio.h"
#include "board/machine/machine.h"

namespace board {

using namespace sio;

namespace {

struct ControllerWiring {
  uint8_t bank;
  uint8_t softTempReg;  // in HWM_BANK_SOFT_TEMP
  uint8_t defaultSource;
};
// The position in this table is the controller's number: it indexes State::latched and
// State::controllers, and HeaderWiring::controller refers to it, so rows cannot be reordered
// alone.
constexpr ControllerWiring CONTROLLERS[3] = {
    {HWM_BANK_SYSFAN, SOFT_TEMP_SYSFAN, TSRC_SYSTIN},
    {HWM_BANK_CPUFAN, SOFT_TEMP_CPUFAN, TSRC_CPU},
    {HWM_BANK_AUXFAN, SOFT_TEMP_AUXFAN, TSRC_SYSTIN},
};

// Gives -1 for a bank without a controller, so callers must test the result before indexing with
// it.
int controllerOfBank(uint8_t bank) {
  for (unsigned c = 0; c < 3; ++c)
    if (CONTROLLERS[c].bank == bank) return int(c);
  return -1;
}

struct HeaderWiring {
  const char* knob;
  unsigned controller;
  uint8_t readoutReg;  // RPM, high byte first
  uint8_t countReg;    // in HWM_BANK_FAN_COUNT
  int modePin;         // Super I/O pin that selects PWM (high) or DC (low); -1: always PWM
  uint8_t eqMask;      // low-speed enable in LDN 0x0D CR E1; 0: the header has no switch
  bool eqMuxed;        // the switch's pin is shared: it works only while CR2C bit 3 is clear
  FanKnobs defaults;
};
// clang-format off
const HeaderWiring HEADERS[FAN_HEADER_COUNT] = {
    // knob         ctrl readout       count               pin EQ mask        muxed
    //   fan: present, 4-pin, max RPM, min duty, spin-up ms, stalled
    {"fan.cpu",      1, RD_FAN_CPUFAN, FANIN_COUNT_CPUFAN, -1, 0,             false,
     {true, true, 2000, 0x30, 1500, false}},
    {"fan.cpu_opt",  1, RD_FAN_CPUOPT, FANIN_COUNT_CPUOPT, -1, 0,             false,
     {false, true, 1800, 0x30, 1500, false}},
    {"fan.chassis1", 0, RD_FAN_SYSFAN, FANIN_COUNT_SYSFAN, 50, FAN_EQ_SYSFAN, false,
     {true, true, 1200, 0x40, 3000, false}},
    {"fan.chassis2", 2, RD_FAN_AUXFAN, FANIN_COUNT_AUXFAN, 26, FAN_EQ_AUXFAN, true,
     {true, false, 1000, 0x50, 3000, false}},
};
// clang-format on

// The rail reaches the input through R1 (top) and R2 (bottom); no resistors: straight in.
struct VoltageWiring {
  const char* knob;
  uint8_t readoutReg;
  uint32_t r1, r2;
  // Millivolts at the input pin, after the divider, for one count of the readout.
  uint32_t lsbMv;
};
constexpr VoltageWiring VOLTAGES[VOLTAGE_INPUT_COUNT] = {
    {"hwm.rail.vcore_mv", RD_VCORE, 100, 909, 8}, {"hwm.rail.12v_mv", RD_VIN0, 11000, 1000, 8},
    {"hwm.rail.5v_mv", RD_VIN1, 12000, 3000, 8},  {"hwm.rail.3v3_mv", RD_3VCC, 0, 0, 16},
    {"hwm.rail.vdram_mv", RD_VDRAM, 0, 0, 16},
};

// Steady temperature above ambient: idle rise plus a share of the load.
struct ThermalWiring {
  double idleRise;
  double perLoadPercent;
};
// Rows are in the order of Thermal. With the default 25 C ambient and 10 % load the CPU settles at
// 25 + 12 + 0.6 * 10 = 43 C.
constexpr ThermalWiring THERMALS[THERMAL_COUNT] = {
    {12, 0.6},   // CPU
    {15, 0.65},  // CPU package
    {8, 0.1},    // motherboard
    {5, 0.05},   // AUXTIN0
    {3, 0},      // AUXTIN3
};

constexpr double STEP_MS = 100;
// Bounds the work of one access after a long idle time to 6000 steps of STEP_MS plus a single long
// one.
constexpr uint64_t STEPPED_SPAN_MS = 600000;  // longer gaps are taken in one step

// Clamping comes before the narrowing, since 130 would otherwise wrap to -126. The result is two's
// complement: -5.4 rounds to -5 and reads 0xFB.
uint8_t signedByte(double degrees) { return uint8_t(int8_t(std::clamp<long>(std::lround(degrees), -128, 127))); }

}  // namespace

HwMonitor::HwMonitor(Machine& machine, SuperIo& superIo)
    : machine_(machine),
      superIo_(superIo),
      fans_{Fan(HEADERS[0].defaults), Fan(HEADERS[1].defaults), Fan(HEADERS[2].defaults), Fan(HEADERS[3].defaults)} {
  machine.io().claim(HWM_INDEX, 2, *this, "hardware monitor index/data");
  machine.io().claim(HWM_WINDOW, HWM_WINDOW_SIZE, *this, "hardware monitor readout");
  Knobs& k = machine.knobs();
  k.add("hwm.load_percent", loadPercent_, "CPU load in percent; the temperatures follow it", 0u, 100u);
  k.add("hwm.ambient_c", ambientC_, "air temperature around the board, degrees C", -100, 150);
  k.add("hwm.thermal_tau_ms", thermalTauMs_, "time constant of the temperatures following the load", 1u, UINT32_MAX);
  k.add("hwm.low_speed_percent", lowSpeedPercent_, "share of its drive a header gives with its low-speed switch on", 0u,
        100u);
  k.add("hwm.force_readout", forceKnob_, "readout registers pinned to raw values, as 0xRRVV entries");
  for (unsigned i = 0; i < VOLTAGE_INPUT_COUNT; ++i)
    k.add(VOLTAGES[i].knob, railsMv_[i], "rail voltage in mV, seen through its divider (unless a regulator feeds it)",
          0u, 20000u);
  for (unsigned i = 0; i < FAN_HEADER_COUNT; ++i) {
    std::string n = HEADERS[i].knob;
    FanKnobs& f = fans_[i].knobs;
    k.add(n + ".present", f.present, "a fan is plugged into the header");
    k.add(n + ".four_pin", f.fourPin, "the fan takes the PWM signal (a 3-pin fan follows the voltage only)");
    k.add(n + ".max_rpm", f.maxRpm, "speed at full drive", 0u, 20000u);
    k.add(n + ".min_duty", f.minDuty, "drive (of 255) below which the fan stalls", 0, 255);
    k.add(n + ".spin_up_ms", f.spinUpMs, "time to come within 5 % of a new speed");
    k.add(n + ".stalled", f.stalled, "rotor blocked: the tachometer sees no pulses");
  }
  machine.add(*this);
}

std::string HwMonitor::summary() const {
  char text[160];
  std::snprintf(text, sizeof text,
                "banks at 0x295/0x296, readout at 0xA00; CPU %.0f C, board %.0f C, fans %u/%u/%u/%u rpm",
                state_.temps[unsigned(Thermal::Cpu)], state_.temps[unsigned(Thermal::MotherBoard)], fans_[0].rpm(),
                fans_[1].rpm(), fans_[2].rpm(), fans_[3].rpm());
  return text;
}

// The order matters: banks are filled and latched first, temperatures come next, then the
// controllers that need both, and last the fans that need the duties.
void HwMonitor::powerOn() {
  state_ = State{};
  forced_.clear();
  // Pins set at run time by forceReadout() are gone by now; only the knob's entries come back. The
  // high byte is the register, so 0x0132 makes register 0x01 read 0x32, and a later entry for the
  // same register wins.
  for (uint64_t entry : forceKnob_) {
    if (entry > 0xFFFF) {
      char text[96];
      std::snprintf(text, sizeof text, "hwm.force_readout: 0x%" PRIX64 " is not 0xRRVV, ignored", entry);
      machine_.event(text);
      continue;
    }
    forced_[uint8_t(entry >> 8)] = uint8_t(entry);
  }
  for (unsigned c = 0; c < 3; ++c) {
    MonitorBank& b = state_.banks[CONTROLLERS[c].bank];
    b[FAN_TEMP_SEL] = CONTROLLERS[c].defaultSource;
    b[FAN_MODE] = FAN_MODE_SMART_FAN_IV << FAN_MODE_SHIFT;
    b[FAN_STEP_UP_TIME] = 1;
    b[FAN_STEP_DOWN_TIME] = 1;
    b[FAN_TARGET_TEMP] = 50;
    b[FAN_TOLERANCE] = 2;
    b[FAN_STOP_VALUE] = 0x40;
    b[FAN_OUT_VALUE] = 0x80;
    b[FAN_TEMP_SEL_2] = TSRC_NONE;
    b[FAN_TEMP_SEL_3] = TSRC_NONE;
    const uint8_t temps[4] = {30, 45, 60, 75}, duties[4] = {0x50, 0x80, 0xC0, 0xFF};
    for (unsigned i = 0; i < 4; ++i) {
      b[SF4_TEMP_1 + i] = temps[i];
      b[SF4_DUTY_1 + i] = duties[i];
    }
    b[FAN_CRITICAL_TEMP] = 85;
    // Latched directly, without asking the update gate, because the controllers are stepped below
    // before any regular step() could copy the bank.
    state_.latched[c] = b;
  }
  for (unsigned t = 0; t < THERMAL_COUNT; ++t) state_.temps[t] = targetTemperature(Thermal(t));
  // The board has been running since power-on: controllers and fans start settled.
  for (unsigned c = 0; c < 3; ++c) {
    state_.controllers[c].reset(state_.latched[c][FAN_OUT_VALUE]);
    // A step of zero length is enough, as Smart Fan IV derives its duty from the temperature
    // alone. At 43 C the CPU controller lies between 30 C (80) and 45 C (128): 80 + 48 * 13 / 15 =
    // 121.6, so 122.
    state_.controllers[c].step(state_.latched[c], controllerTemperature(c), 0);
  }
  // fans_ is not part of State, so this is what replaces the speeds of the previous run. drive()
  // also asks the Super I/O for the header's mode and low-speed switch as they stand now.
  for (unsigned h = 0; h < FAN_HEADER_COUNT; ++h) fans_[h].settle(drive(FanHeader(h)));
  // Without this the first access would replay all the time on the clock before power-on.
  state_.lastMs = machine_.clock().now();
}

// Time already passed is simulated under the old load before the new one takes over.
void HwMonitor::setLoad(uint32_t percent) {
  catchUp();
  loadPercent_ = std::min<uint32_t>(percent, 100);
}

void HwMonitor::setRail(VoltageInput input, uint32_t millivolts) { railsMv_[unsigned(input)] = millivolts; }

// An empty function hands the input back to the rail knob, since voltageRaw() tests for one on
// each conversion.
void HwMonitor::setRailSource(VoltageInput input, std::function<uint32_t()> millivolts) {
  railSources_[unsigned(input)] = std::move(millivolts);
}

double HwMonitor::temperature(Thermal t) {
  catchUp();
  return state_.temps[unsigned(t)];
}

uint32_t HwMonitor::rpm(FanHeader h) {
  catchUp();
  return fans_[unsigned(h)].rpm();
}

// A bank without a controller gives 0, which looks the same as a controller at zero duty.
uint8_t HwMonitor::duty(uint8_t bank) {
  catchUp();
  int c = controllerOfBank(bank);
  return c < 0 ? 0 : state_.controllers[c].duty();
}

bool HwMonitor::headerLowSpeed(FanHeader h) const {
  const HeaderWiring& w = HEADERS[unsigned(h)];
  // A header with eqMask 0 ends here whatever the register holds.
  if (!(superIo_.latch(LDN_ACPI, CR_FAN_EQ_ENABLE) & w.eqMask)) return false;
  return !w.eqMuxed || !(superIo_.global(CR_MULTI_FUNC_2C) & MULTI_FUNC_2C_AUX_EQ);
}

// The level comes from the Super I/O's pin model, where an input nobody pulls low reads high, so a
// header with a mode pin is in PWM mode unless the pin is held or driven low.
bool HwMonitor::headerPwm(FanHeader h) const {
  int pin = HEADERS[unsigned(h)].modePin;
  return pin < 0 || superIo_.pinLevel(uint8_t(pin));
}

double HwMonitor::targetTemperature(Thermal t) const {
  const ThermalWiring& w = THERMALS[unsigned(t)];
  return ambientC_ + w.idleRise + w.perLoadPercent * std::min<uint32_t>(loadPercent_, 100);
}

double HwMonitor::sourceTemperature(unsigned c, uint8_t code) const {
  switch (code & TEMP_SEL_MASK) {
    case TSRC_SYSTIN: return state_.temps[unsigned(Thermal::MotherBoard)];
    case TSRC_CPUTIN:
    case TSRC_CPU: return state_.temps[unsigned(Thermal::Cpu)];
    case TSRC_AUXTIN0: return state_.temps[unsigned(Thermal::Aux0)];
    case TSRC_AUXTIN3: return state_.temps[unsigned(Thermal::Aux3)];
    case TSRC_PECI_AGENT0: return state_.temps[unsigned(Thermal::Package)];
    // Read from the live bank, not the latched copy, so a temperature written by software counts
    // even while the update gate is closed. The byte is signed: 0xF6 is -10 C.
    case TSRC_SOFTWARE: return int8_t(state_.banks[HWM_BANK_SOFT_TEMP][CONTROLLERS[c].softTempReg]);
    default: return std::numeric_limits<double>::quiet_NaN();  // no sensor behind the code
  }
}

// In multiple-source mode the hottest source counts; a controller without any source sees 0 C.
double HwMonitor::controllerTemperature(unsigned c) const {
  const MonitorBank& r = state_.latched[c];
  double t = sourceTemperature(c, r[FAN_TEMP_SEL]);
  if (r[FAN_MULTI_SRC] & MULTI_SRC_EN) {
    for (uint8_t reg : {FAN_TEMP_SEL_2, FAN_TEMP_SEL_3}) {
      double more = sourceTemperature(c, r[reg]);
      // A comparison with NaN is false, so the separate test on t lets a second source stand in
      // when the first has no sensor.
      if (!std::isnan(more) && (std::isnan(t) || more > t)) t = more;
    }
  }
  return std::isnan(t) ? 0 : t;
}

// A 4-pin fan on a PWM header follows the duty; a 3-pin fan there gets the full voltage. In
// DC mode the header's voltage follows the duty, whatever the fan. The low-speed switch puts its
// resistor in the fan's supply: the fan gets a share of what it would.
double HwMonitor::drive(FanHeader h) const {
  const HeaderWiring& w = HEADERS[unsigned(h)];
  double d = state_.controllers[w.controller].duty() / 255.0;
  double out = headerPwm(h) && !fans_[unsigned(h)].knobs.fourPin ? 1.0 : d;
  // With the default 60 percent, a duty of 128 becomes 0.502 * 0.6 = 0.301, or 76.8 of 255, still
  // above the minimum of 64 of fan.chassis1; a duty of 93 comes down to 55.8 and stalls that fan.
  return headerLowSpeed(h) ? out * std::min<uint32_t>(lowSpeedPercent_, 100) / 100.0 : out;
}

// Brings the model up to the board's clock; a second call within the same millisecond does
// nothing. A gap of 250 ms runs as steps of 100, 100 and 50 ms.
void HwMonitor::catchUp() {
  uint64_t now = machine_.clock().now();
  if (now <= state_.lastMs) return;
  uint64_t gap = now - state_.lastMs;
  uint64_t stepped = std::min(gap, STEPPED_SPAN_MS);
  // The surplus goes first so that the latest ten minutes get the fine steps: a gap of 700000 ms
  // is one step of 100000 ms, then 6000 of 100 ms.
  if (gap > stepped) step(double(gap - stepped));
  for (double done = 0; done < double(stepped); done += STEP_MS) step(std::min(STEP_MS, double(stepped) - done));
  state_.lastMs = now;
}

void HwMonitor::step(double dtMs) {
  // The share of the remaining difference covered in dtMs. It stays between 0 and 1, so even a
  // very long step cannot overshoot the target; a step as long as the time constant covers about
  // 63 %.
  double k = 1.0 - std::exp(-dtMs / std::max<uint32_t>(thermalTauMs_, 1));
  for (unsigned t = 0; t < THERMAL_COUNT; ++t) state_.temps[t] += (targetTemperature(Thermal(t)) - state_.temps[t]) * k;
  // While software clears the update gate the controllers keep the settings they had.
  bool update = superIo_.global(CR_FAN_CTRL_CFG) & FAN_CTRL_CFG_UPDATE;
  for (unsigned c = 0; c < 3; ++c) {
    // This copy is the only way a register write reaches a controller after power-on, so a write
    // takes effect with the next step, not at once.
    if (update) state_.latched[c] = state_.banks[CONTROLLERS[c].bank];
    state_.controllers[c].step(state_.latched[c], controllerTemperature(c), dtMs);
  }
  for (unsigned h = 0; h < FAN_HEADER_COUNT; ++h) fans_[h].step(drive(FanHeader(h)), dtMs);
}

uint32_t HwMonitor::ioRead(uint16_t port, unsigned) {
  catchUp();
  if (port == HWM_INDEX) return state_.index;
  if (port == HWM_DATA) {
    if (state_.index == HWM_BANK_SELECT) return state_.bankSelect;
    // Only the low four bits choose the bank; the upper bits are stored and read back as written.
    return readBank(state_.bankSelect & 0x0F, state_.index);
  }
  return readout(uint8_t(port - HWM_WINDOW));
}

void HwMonitor::ioWrite(uint16_t port, unsigned, uint32_t value) {
  // Must come before the write, so that the elapsed time runs under the settings that were in
  // force during it.
  catchUp();
  uint8_t v = uint8_t(value);
  if (port == HWM_INDEX) {
    state_.index = v;
  } else if (port == HWM_DATA) {
    if (state_.index == HWM_BANK_SELECT)
      state_.bankSelect = v;
    else
      writeBank(state_.bankSelect & 0x0F, state_.index, v);
  }
  // The readout window ignores writes.
}

uint8_t HwMonitor::readBank(uint8_t bank, uint8_t reg) {
  int c = controllerOfBank(bank);
  // Shows the duty in force, not the byte last written. That byte stays in the bank and becomes
  // the duty only in manual mode, once it is latched and stepped.
  if (c >= 0 && reg == FAN_OUT_VALUE) return state_.controllers[c].duty();
  if (bank == HWM_BANK_FAN_COUNT) {
    for (unsigned h = 0; h < FAN_HEADER_COUNT; ++h) {
      // The count is worked out anew for each byte read, so the high and low halves can come from
      // different moments if the clock moves in between.
      uint16_t count = fans_[h].count();
      if (reg == HEADERS[h].countReg) return uint8_t(count >> 8);
      if (reg == HEADERS[h].countReg + 1) return uint8_t(count);
    }
  }
  return state_.banks[bank][reg];
}

// Stores only, with no side effect. The caller masks the bank to 0..15, which keeps the index
// inside the array.
void HwMonitor::writeBank(uint8_t bank, uint8_t reg, uint8_t value) { state_.banks[bank][reg] = value; }

uint8_t HwMonitor::voltageRaw(VoltageInput input) const {
  const VoltageWiring& w = VOLTAGES[unsigned(input)];
  const auto& source = railSources_[unsigned(input)];
  double mv = source ? source() : railsMv_[unsigned(input)];
  // Skipped without resistors, where the sum would be zero. For the 12 V rail, 12000 * 1000 /
  // 12000 gives 1000 mV, and at 8 mV per count that reads 125.
  if (w.r1 || w.r2) mv = mv * w.r2 / (w.r1 + w.r2);
  return uint8_t(std::clamp<long>(std::lround(mv / w.lsbMv), 0, 255));
}

uint8_t HwMonitor::readout(uint8_t reg) {
  // A pinned value wins over every model below, including for registers that would otherwise read
  // 0.
  auto pinned = forced_.find(reg);
  if (pinned != forced_.end()) return pinned->second;
  for (unsigned i = 0; i < VOLTAGE_INPUT_COUNT; ++i)
    if (VOLTAGES[i].readoutReg == reg) return voltageRaw(VoltageInput(i));
  for (unsigned h = 0; h < FAN_HEADER_COUNT; ++h) {
    // Fan::rpm() never exceeds 0xFFFF, so the cast loses nothing.
    uint16_t rpm = uint16_t(fans_[h].rpm());
    if (reg == HEADERS[h].readoutReg) return uint8_t(rpm >> 8);
    if (reg == HEADERS[h].readoutReg + 1) return uint8_t(rpm);
  }
  switch (reg) {
    case RD_SYSTIN: return signedByte(state_.temps[unsigned(Thermal::MotherBoard)]);
    case RD_PECI_AGENT0: return signedByte(state_.temps[unsigned(Thermal::Package)]);
    case RD_CPU_TEMP: return signedByte(state_.temps[unsigned(Thermal::Cpu)]);
    default: return 0;
  }
}

void HwMonitor::firmwareFanPass() {
  catchUp();
  for (const ControllerWiring& c : CONTROLLERS) {
    // The table order leaves the auxiliary fan's bank selected at the end. Software that had set
    // its index before this pass would have its next data write land in that bank's FAN_OUT_VALUE.
    state_.bankSelect = uint8_t((state_.bankSelect & 0xF0) | c.bank);
    state_.index = FAN_OUT_VALUE;
  }
}

}  // namespace board

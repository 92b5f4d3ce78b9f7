/*
 * Derives the core and graphics rail outputs from the byte registers the base class stores. The
 * rail queries go through regsOf(), which maps a rail to its register commands, so one calculation
 * serves both. MODE1 picks the VID source and MODE2 gates the offset. The absolute/offset mode bit
 * belongs to the strap knob: powerOn() stamps it into both MODE1 registers and written() keeps bus
 * writes from changing it.
 */
#include "board/devices/smbus/vr_controller.h"

#include <cstdio>

#include "board/machine/machine.h"
#include "regs/vr_regs.h"

namespace board {

using namespace vr;

namespace {
// The registers the controller implements, with their reset values; others are not acknowledged.
constexpr SmbusRegisterDevice::Register kVrRegisters[] = {
    {VR_PHASE_TH1, 0x00},       {VR_PHASE_TH2, 0x00},       {VR_PHASE_TH3, 0x00},       {VR_PHASE_TH4, 0x00},
    {VR_PHASE_CFG, 0x83},       {VR_PHASE_TH5, 0x00},       {VR_CORE_OFFSET_PS0, 0x00}, {VR_CORE_OFFSET_PS1, 0x00},
    {VR_CORE_OFFSET_PS2, 0x00}, {VR_CORE_OFFSET_PS3, 0x00}, {VR_PHASE_GAIN_A, 0x33},    {VR_PHASE_GAIN_B, 0x33},
    {VR_CORE_LLC_A, 0x88},      {VR_CORE_LLC_B, 0x88},      {VR_CORE_VID, 0xBF},        {VR_CORE_MODE1, 0x00},
    {VR_CORE_MODE2, 0x00},      {VR_GFX_OFFSET_PS0, 0x00},  {VR_GFX_OFFSET_PS1, 0x00},  {VR_GFX_LLC, 0x88},
    {VR_GFX_VID, 0xAB},         {VR_GFX_MODE1, 0x00},       {VR_GFX_MODE2, 0x00},
};
}  // namespace

// Holds register commands, not their contents; pass them to reg() or regRef() to reach the values.
struct VrController::RailRegs {
  uint8_t mode1, mode2, vid, offset, llcA, llcB;
};

const VrController::RailRegs& VrController::regsOf(Rail rail) {
  static constexpr RailRegs core{VR_CORE_MODE1,      VR_CORE_MODE2, VR_CORE_VID,
                                 VR_CORE_OFFSET_PS0, VR_CORE_LLC_A, VR_CORE_LLC_B};
  // Graphics has a single load-line register, so it fills both fields and the agreement check in
  // loadLineLevel() holds trivially.
  static constexpr RailRegs graphics{VR_GFX_MODE1, VR_GFX_MODE2, VR_GFX_VID, VR_GFX_OFFSET_PS0, VR_GFX_LLC, VR_GFX_LLC};
  return rail == Rail::Core ? core : graphics;
}

VrController::VrController(Machine& machine, SmbusBus& bus)
    : SmbusRegisterDevice(machine, bus, VR_SMBUS_ADDRESS, "vr-controller.bin", kVrRegisters),
      coreRequestVid_(0xBF),
      gfxRequestVid_(0xAB) {
  Knobs& k = machine.knobs();
  k.add("vr.absolute_mode", absoluteMode_, "the regulator is strapped for absolute VIDs (else offset mode)");
  k.add("vr.core_request_vid", coreRequestVid_, "VID the processor requests for its core rail (0xBF: 1.200 V)");
  k.add("vr.gfx_request_vid", gfxRequestVid_, "VID the processor requests for its graphics rail (0xAB: 1.100 V)");
}

void VrController::powerOn() {
  // The base goes first so that the strap has the last word on the mode bit. The bit is then set
  // through regRef(), as written() would keep the old one.
  SmbusRegisterDevice::powerOn();
  for (Rail rail : {Rail::Core, Rail::Graphics}) {
    uint8_t& mode1 = regRef(regsOf(rail).mode1);
    mode1 = uint8_t((mode1 & ~VR_MODE1_VID_MODE) | (absoluteMode_ ? VR_MODE1_VID_MODE : 0));
  }
}

uint8_t VrController::written(uint8_t command, uint8_t value) const {
  if (command != VR_CORE_MODE1 && command != VR_GFX_MODE1) return value;
  return uint8_t((value & ~VR_MODE1_VID_MODE) | (reg(command) & VR_MODE1_VID_MODE));
}

uint32_t VrController::millivolts(Rail rail) const {
  const RailRegs& r = regsOf(rail);
  uint8_t vid =
      (reg(r.mode1) & VR_MODE1_VID_OVERRIDE) ? reg(r.vid) : (rail == Rail::Core ? coreRequestVid_ : gfxRequestVid_);
  // A VID of 0 means the rail is off, and returning here keeps a positive offset from giving it a
  // voltage.
  if (vid == 0) return 0;
  int32_t mv = int32_t(vidMillivolts(vid));
  // The offset is two's complement, unlike the rail controller's sign and magnitude: 0xFE is -2
  // steps. Only the PS0 offset register counts.
  if (reg(r.mode2) & VR_MODE2_OFFSET_EN) mv += int32_t(int8_t(reg(r.offset))) * int32_t(VR_VID_STEP_MV);
  return mv > 0 ? uint32_t(mv) : 0;
}

unsigned VrController::loadLineLevel(Rail rail) const {
  const RailRegs& r = regsOf(rail);
  if (reg(r.llcA) != reg(r.llcB)) return 0;
  // The table index plus one is the level, leaving 0 for no match. The bound is a size in bytes,
  // so it equals the number of entries only while each code is one byte.
  for (unsigned i = 0; i < sizeof VR_LLC_CODES; ++i)
    if (VR_LLC_CODES[i] == reg(r.llcA)) return i + 1;
  return 0;
}

bool VrController::allPhases() const {
  return (reg(VR_CORE_MODE1) & VR_MODE1_ALL_PHASE) && (reg(VR_CORE_MODE2) & VR_MODE2_SHED_DIS);
}

std::string VrController::summary() const {
  char text[160];
  std::snprintf(text, sizeof text, "%s mode, core %u mV (LLC level %u, %s), graphics %u mV (LLC level %u)",
                absoluteMode_ ? "absolute" : "offset", millivolts(Rail::Core), loadLineLevel(Rail::Core),
                allPhases() ? "all phases" : "phase shedding", millivolts(Rail::Graphics),
                loadLineLevel(Rail::Graphics));
  return text;
}

}  // namespace board

#include "board/firmware/variable_store.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/machine/machine.h"

namespace board {

namespace {
constexpr const char* kVariablesState = "variables.bin";
constexpr uint32_t kMagic = 0x3153564B;  // "KVS1"

// The firmware's variables and their sizes: each covers every offset the setup pages and the
// board-support items use, with room to spare, as the real setup structures do.
struct VariableDefault {
  const char16_t* name;
  const char* guid;
  uint32_t size;
};
constexpr VariableDefault kVariables[] = {
    {u"Setup", SETUP_GUID, 0x1000},
    {u"CpuSetup", CPU_SETUP_GUID, 0x400},
    {u"PchSetup", PCH_SETUP_GUID, 0x800},
    {u"SaSetup", SA_SETUP_GUID, 0x400},
    {u"VexaTorvaSetupData", SETUP_GUID, 0x100},
    {u"VexaFanSetupFeatures", SETUP_GUID, 0x10},
    {u"SetupLedData", SETUP_GUID, 0x20},
    {u"VARSTORE_OCMR_SETTINGS_NAME", OCMR_GUID, 0x500},  // the load-line options sit at 0x4B2..0x4C0
    {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", OCMR_GUID, 0x100},
    {u"OsIndications", GLOBAL_VARIABLE_GUID, 8},
};

// The options a board leaves the factory with; every other byte is 0.
struct ByteDefault {
  const char16_t* name;
  uint32_t offset;
  uint8_t value;
};
constexpr ByteDefault kBytes[] = {
    {u"CpuSetup", 10, 1},   // SpeedStep on
    {u"CpuSetup", 21, 1},   // C states on
    {u"CpuSetup", 76, 8},   // package C-state limit: auto
    {u"Setup", 80, 1},      // PCI Express native power management
    {u"PchSetup", 284, 4},  // ASPM auto
    {u"SaSetup", 174, 3},   // DMI ASPM L0sL1
    {u"SaSetup", 891, 4},   // PEG ASPM auto
    // Fan setup: one 24-byte record per header (CPU, SYS, AUX1). Byte 0 the control mode, 0 for
    // automatic (the drive type follows what the firmware detected); byte 7 the low-speed limit
    // code, (code + 1) x 100 RPM: the CPU fan warns below 200 RPM, the chassis fans never.
    {u"VexaTorvaSetupData", 7, 1},
    // The drive type the firmware detected on each header (offset = fan number): 1 PWM, 2 DC.
    {u"VexaFanSetupFeatures", 0, 1},  // CPU fan detected as PWM
    {u"VexaFanSetupFeatures", 1, 1},
    {u"VexaFanSetupFeatures", 3, 2},  // AUX1 fan detected as DC
    {u"SetupLedData", 4, 2},          // RGB LEDs on in S0 (four-state byte: 2 is on)
    {u"SetupLedData", 5, 2},          // and in S5
    // What the firmware learnt of the processor: two core groups of each kind, default ratios.
    {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 0, 2},
    {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 1, 2},
    {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 2, 52},
    {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 3, 52},
    {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 4, 51},
    {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 5, 51},
    {u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", 0x0B, 36},
    // BCLK setting, 10 kHz steps from 40.00 MHz: 6000 is 100.00 MHz.
    {u"VARSTORE_OCMR_SETTINGS_NAME", 1, 0x70},
    {u"VARSTORE_OCMR_SETTINGS_NAME", 2, 0x17},
};

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  bool take(void* to, size_t n) {
    if (n > bytes.size() - at) return false;
    if (n == 0) return true;  // an empty variable: no buffer to copy into
    std::memcpy(to, bytes.data() + at, n);
    at += n;
    return true;
  }
  bool u32(uint32_t& v) {
    uint8_t b[4];
    if (!take(b, 4)) return false;
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
};
}  // namespace

Guid guidFromText(const char* text) {
  // 8-4-4-4-12 hex digits; the first three groups are stored little-endian.
  Guid g{};
  unsigned d1, d2, d3, b[8];
  if (std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &b[6], &b[7]) != 11)
    throw std::logic_error(std::string("malformed GUID ") + text);
  for (int i = 0; i < 4; ++i) g[i] = uint8_t(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[4 + i] = uint8_t(d2 >> (8 * i));
  for (int i = 0; i < 2; ++i) g[6 + i] = uint8_t(d3 >> (8 * i));
  for (int i = 0; i < 8; ++i) g[8 + i] = uint8_t(b[i]);
  return g;
}

std::vector<UefiVariable> VariableStore::defaults() {
  std::vector<UefiVariable> vars;
  for (const auto& d : kVariables)
    vars.push_back({d.name, guidFromText(d.guid), VAR_NV_BS_RT, std::vector<uint8_t>(d.size, 0)});
  for (const auto& b : kBytes) {
    for (auto& v : vars)
      if (v.name == b.name) v.data.at(b.offset) = b.value;
  }
  return vars;
}

std::vector<uint8_t> VariableStore::serialize(const std::vector<UefiVariable>& vars) {
  std::vector<uint8_t> out;
  put32(out, kMagic);
  put32(out, uint32_t(vars.size()));
  for (const auto& v : vars) {
    put32(out, uint32_t(v.name.size()));
    for (char16_t c : v.name) {
      out.push_back(uint8_t(c));
      out.push_back(uint8_t(c >> 8));
    }
    out.insert(out.end(), v.guid.begin(), v.guid.end());
    put32(out, v.attributes);
    put32(out, uint32_t(v.data.size()));
    out.insert(out.end(), v.data.begin(), v.data.end());
  }
  return out;
}

bool VariableStore::deserialize(const std::vector<uint8_t>& bytes, std::vector<UefiVariable>& out, std::string* why) {
  auto fail = [&](const char* what) {
    if (why) *why = what;
    return false;
  };
  Reader r{bytes};
  uint32_t magic, count;
  if (!r.u32(magic) || magic != kMagic) return fail("has the wrong magic");
  if (!r.u32(count)) return fail("is truncated");
  std::vector<UefiVariable> vars;
  for (uint32_t i = 0; i < count; ++i) {
    UefiVariable v;
    uint32_t length, size;
    if (!r.u32(length)) return fail("is truncated");
    if (length > 1024) return fail("holds a variable name longer than 1024 characters");
    for (uint32_t c = 0; c < length; ++c) {
      uint8_t b[2];
      if (!r.take(b, 2)) return fail("is truncated");
      v.name.push_back(char16_t(b[0] | b[1] << 8));
    }
    if (!r.take(v.guid.data(), 16) || !r.u32(v.attributes) || !r.u32(size) || size > bytes.size() - r.at)
      return fail("is truncated");
    v.data.resize(size);
    if (!r.take(v.data.data(), size)) return fail("is truncated");
    vars.push_back(std::move(v));
  }
  if (r.at != bytes.size()) return fail("is too long: bytes follow the last variable");
  out = std::move(vars);
  return true;
}

VariableStore::VariableStore(Machine& machine) : machine_(machine) { machine.add(*this); }

std::string VariableStore::summary() const { return std::to_string(vars_.size()) + " UEFI variables"; }

void VariableStore::powerOn() {
  frozen_ = false;
  if (!loadState()) vars_ = defaults();
  publishProcessorData();
  machine_.state().watch(kVariablesState, [this] {
    if (loadState()) publishProcessorData();
  });
}

// A damaged store stops the board instead of being replaced by defaults, which the next save
// would write over what it held.
bool VariableStore::loadState() {
  std::vector<uint8_t> stored;
  if (!machine_.state().load(kVariablesState, stored)) return false;
  std::string why;
  if (!deserialize(stored, vars_, &why))
    throw StateError("board state " + machine_.state().pathOf(kVariablesState) + " " + why + ": not a variable store");
  return true;
}

// The firmware learns the processor at every start: a part without efficient cores has no
// efficient-core group, whatever an earlier start recorded.
void VariableStore::publishProcessorData() {
  UefiVariable* ap = find(u"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", guidFromText(OCMR_GUID));
  if (ap && ap->data.size() > OCMR_AP_EFFICIENT_GROUPS && machine_.cpu().efficientCores() == 0)
    ap->data[OCMR_AP_EFFICIENT_GROUPS] = 0;
}

UefiVariable* VariableStore::find(const std::u16string& name, const Guid& guid) {
  for (auto& v : vars_)
    if (v.name == name && v.guid == guid) return &v;
  return nullptr;
}

// A state directory that cannot be written is the board's NVRAM failing: the request that
// changed a variable is answered with an error instead of stopping the machine.
bool VariableStore::commit() {
  if (frozen_) return false;
  std::vector<uint8_t> bytes = serialize(vars_);
  try {
    machine_.state().save(kVariablesState, bytes.data(), bytes.size());
  } catch (const std::runtime_error& e) {
    machine_.event(std::string("variable store: ") + e.what());
    return false;
  }
  return true;
}

bool VariableStore::set(const std::u16string& name, const Guid& guid, uint32_t attributes, std::vector<uint8_t> data) {
  UefiVariable* v = find(name, guid);
  if (data.empty()) {
    if (v) vars_.erase(vars_.begin() + (v - vars_.data()));
  } else if (v) {
    v->attributes = attributes;
    v->data = std::move(data);
  } else {
    vars_.push_back({name, guid, attributes, std::move(data)});
  }
  return commit();
}

bool VariableStore::reset() {
  vars_ = defaults();
  return commit();
}

}  // namespace board

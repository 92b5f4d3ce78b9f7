// The host tool's readings: a value shown with its item's unit and a reading typed by a person
// ("1.25V", "-50 mV", "49x", "75.0 °C", "offset=-50mV" settings) turned back into a raw value,
// over descriptors as a loaded library reports them. Input: which item (one of the items with a
// unit or setting list, or any identifier), its descriptor's fields, a value, then the text.
#include <cstdlib>
#include <iterator>
#include <string>

#include "fuzz_input.h"
#include "tools/kestrel/units.h"

using namespace kestrel_tool;

namespace {

// Items the unit table, the setting lists and the readout kinds name.
constexpr uint32_t ITEMS[] = {
    0x030600F9, 0x03060013, 0x03060015, 0x03010011, 0x03020027, 0x0302001B, 0x03020034, 0x03020039,
    0x03020061, 0x030600FD, 0x03010060, 0x030D0012, 0x030D0022, 0x030D0026, 0x030D0028,
    0x06030012,  // a temperature readout
    0x06040013,  // a fan speed readout
    0x06020061,  // a voltage readout
};

ITEM_INFO Descriptor(FuzzInput& in) {
  uint8_t pick = in.take<uint8_t>();
  ITEM_INFO info{};
  info.id = pick < std::size(ITEMS) ? ITEMS[pick] : in.take<uint32_t>();
  info.flags = in.take<uint32_t>();
  info.defaultValue = in.take<int32_t>();
  info.minimum = in.take<uint32_t>();
  info.step = in.take<uint32_t>();
  info.count = in.take<uint32_t>();
  info.lowLimit = in.take<int32_t>();
  info.highLimit = in.take<int32_t>();
  return info;
}

SUB_ITEM_INFO Setting(FuzzInput& in, uint32_t subId) {
  SUB_ITEM_INFO sub{};
  sub.subId = subId;
  sub.value = in.take<int32_t>();
  sub.minimum = in.take<uint32_t>();
  sub.step = in.take<uint32_t>();
  sub.count = in.take<uint32_t>();
  return sub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  ITEM_INFO info = Descriptor(in);
  int32_t value = in.take<int32_t>();
  uint32_t count = 0;
  const SubSettingUnit* settings = SubSettingsOf(info, &count);
  std::vector<SUB_ITEM_INFO> subs;
  for (uint32_t i = 0; i < count; ++i) subs.push_back(Setting(in, settings[i].subId));
  std::vector<uint8_t> rest = in.rest();
  std::string text(rest.begin(), rest.end());  // a C string: the tool reads up to the first NUL

  if (const ItemUnit* unit = UnitOf(info)) {
    if (FormatReading(*unit, info, value).empty() || FormatNumber(*unit, info, value).empty()) std::abort();
    int32_t parsed = 0;
    ReadingParse result = ParseReading(*unit, info, text.c_str(), parsed);
    if (result != ReadingParse::OK && parsed != 0) std::abort();  // a refused reading leaves the value alone
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (FormatSubSetting(settings[i], subs[i]).empty() || FormatSubSettingNumber(settings[i], subs[i]).empty())
      std::abort();
    int32_t parsed = 0;
    if (ParseSubSetting(settings[i], subs[i], text.c_str(), parsed) == ReadingParse::OK &&
        (parsed < 0 || uint32_t(parsed) >= subs[i].count))
      std::abort();  // an accepted setting lies in its range
  }
  // "offset=-50mV": the name before '=' picks the setting.
  size_t eq = text.find('=');
  if (eq != std::string::npos) (void)FindSubSetting(info, text.substr(0, eq).c_str());
  return 0;
}

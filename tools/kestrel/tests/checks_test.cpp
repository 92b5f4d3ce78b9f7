// The tool's checks over the catalogue the library registers, and the sensor watch over a
// registrar of the test's own whose readings it chooses.
#include "tools/kestrel/checks.h"

#include <gtest/gtest.h>

#include "tools/kestrel/alarm.h"
#include "tools/kestrel/items_view.h"
#include "tools/kestrel/units.h"
#include "tools/kestrel/watch.h"

namespace kestrel_tool {
namespace {

// The static initialisers run on the first call, so the library is loaded and described once;
// later calls copy the same registrar into r and return the same list. loaded has to stand before
// items, whose initialiser fills it. The load check is non-fatal: a failed load is reported and
// Describe still runs.
const std::vector<Item>& Catalogue(Registrar& r) {
  static Registrar loaded{};
  static std::vector<Item> items = [] {
    std::string error;
    EXPECT_TRUE(LoadCatalogue(false, loaded, error)) << error;
    return Describe(loaded);
  }();
  r = loaded;
  return items;
}

// Every item set takes values for says what a write does, and takes exactly the values of its
// range or options: the ends, not one past them.
TEST(ToolChecks, EveryWritableItemTakesItsRangeAndSaysWhatAWriteDoes) {
  Registrar r{};
  size_t writable = 0;
  for (const Item& item : Catalogue(r)) {
    const ITEM_INFO& info = item.info;
    std::string id = Hex8(info.id);
    // CheckRaw has to agree with NotWritable: an item with a reason against writing refuses even
    // 0, and is not counted as writable.
    if (!NotWritable(info).empty()) {
      EXPECT_FALSE(CheckRaw(info, 0).ok) << id;
      continue;
    }
    ++writable;
    EXPECT_TRUE(EffectKnown(info.id)) << id << " " << NameOf(info);
    RawRange range = RangeOf(info);
    // With no known range there are no ends to try, but the item has already been counted and its
    // effect checked.
    if (!range.known) continue;
    EXPECT_TRUE(CheckRaw(info, int32_t(range.first)).ok) << id;
    EXPECT_TRUE(CheckRaw(info, int32_t(range.last)).ok) << id;
    EXPECT_FALSE(CheckRaw(info, int32_t(range.last + range.step)).ok) << id;
    EXPECT_FALSE(CheckRaw(info, int32_t(range.first - 1)).ok) << id;
    for (uint32_t i = 0; info.options && i < info.count; ++i) {
      // An options list may hold null or empty entries. They have no text to look up, yet they
      // keep their index, so the texts after them still map to their own position.
      if (!info.options[i] || !*info.options[i]) continue;
      Check byText = CheckText(info, info.options[i]);
      EXPECT_TRUE(byText.ok && byText.value == int32_t(i)) << id << " " << info.options[i];
    }
  }
  // The loop alone would pass on an empty catalogue or one that refuses every write; this floor
  // makes that fail.
  EXPECT_GE(writable, 40u);
}

TEST(ToolChecks, ReadingsInTheItemsUnitAreCheckedAsTheRawValueTheyStandFor) {
  Registrar r{};
  const std::vector<Item>& items = Catalogue(r);
  // The first item's readings count from 8: 40x is 40 - 8 = 32 and 85x is 77, while 86x and 7x
  // fall just outside. 1.35V and 1350mV must give the same raw value, 70. Accepted values can have
  // gaps, as 255 passes and 254 fails on one item.
  struct {
    uint32_t id;
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {0x030600FD, "40x", true, 32}, {0x030600FD, "85x", true, 77},       {0x030600FD, "86x", false, 0},
      {0x030600FD, "7x", false, 0},  {0x0302001B, "1.35V", true, 70},     {0x0302001B, "1350mV", true, 70},
      {0x0302001B, "2V", false, 0},  {0x0302001B, "100MHz", false, 0},    {0x10080003, "AUTO", true, 1},
      {0x10080003, "0x1", true, 1},  {0x10080003, "Sometimes", false, 0}, {0x13060040, "1", true, 1},
      {0x13060040, "2", false, 0},   {0x13060040, "-1", false, 0},        {0x030600F0, "255", true, 255},
      {0x030600F0, "254", false, 0}, {0x06030012, "43.0C", false, 0},
  };
  for (const auto& c : cases) {
    const Item* item = FindById(items, c.id);
    // Fatal, because the lines below dereference the item.
    ASSERT_NE(item, nullptr) << Hex8(c.id);
    Check check = CheckText(item->info, c.text);
    EXPECT_EQ(check.ok, c.ok) << Hex8(c.id) << " " << c.text << ": " << check.error;
    if (c.ok) {
      EXPECT_EQ(check.value, c.value) << Hex8(c.id) << " " << c.text;
    } else {
      // A refusal must name the item, so the message makes sense by itself.
      EXPECT_NE(check.error.find(NameOf(item->info)), std::string::npos) << check.error;
    }
  }
}

TEST(ToolChecks, NamePatterns) {
  // The pattern has to cover the whole text, whatever the case: "*fan" fails on "CPU fan PWM-DC"
  // because text follows the match. A star may match nothing, and a bracket stands for one
  // character of its set.
  struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"hot plug*", "Hot Plug 3", true},
      {"*Fan", "CPU OPT Fan", true},
      {"*fan", "CPU fan PWM-DC", false},
      {"CPU ?an", "CPU Fan", true},
      {"+[35]*V", "+3.3V", true},
      {"+[35]*V", "+12V", false},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
  };
  for (const auto& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// A registrar of one temperature sensor (35.0 to 105.0 degrees) whose readings the test sets.
constexpr ITEM_INFO SENSOR = {0x06030012, "CPU", ITEM_FLAG_READOUT, 0, 350, 1, 701, nullptr, 350, 1050};
// The registrar takes plain function pointers with no context argument, so the test hands GetOne
// its next reading through these globals.
int32_t g_status = ITEM_STATUS_DONE, g_value = 0;
uint32_t BRISOL_API CountOne() { return 1; }
uint32_t BRISOL_API DescribeOne(uint32_t, void* info) {
  *static_cast<ITEM_INFO*>(info) = SENSOR;
  return 1;
}
// The call itself returns 1 even for a failed reading; the failure travels in the status field.
uint32_t BRISOL_API GetOne(uint32_t, void* status) {
  auto* s = static_cast<ITEM_STATUS*>(status);
  s->status = g_status;
  s->value = g_value;
  return 1;
}
uint32_t BRISOL_API SetNone(uint32_t, void*) { return 0; }

TEST(ToolWatch, KeepsMinimumAndMaximumFlagsAlarmsAndSaysWhyAReadingFailed) {
  Registrar r{&CountOne, &DescribeOne, &GetOne, &SetNone};
  std::vector<Item> items = Describe(r);
  SensorWatch watch(r, items);
  struct {
    int32_t status, value;
    bool alarm;
    int32_t min, max;
  } samples[] = {
      {ITEM_STATUS_DONE, 430, false, 430, 430},   {ITEM_STATUS_DONE, 1170, true, 430, 1170},
      {ITEM_STATUS_INVALID, 0, false, 430, 1170}, {ITEM_STATUS_DONE, 349, false, 349, 1170},
      {ITEM_STATUS_DONE, 1050, false, 349, 1170},
  };
  for (const auto& s : samples) {
    g_status = s.status, g_value = s.value;
    EXPECT_EQ(watch.Sample(), s.status == ITEM_STATUS_DONE);
    const SensorRow& row = watch.Rows().at(0);
    EXPECT_EQ(row.alarm, s.alarm) << s.value;
    EXPECT_EQ(row.min, s.min) << s.value;
    EXPECT_EQ(row.max, s.max) << s.value;
    std::string text = SampleText(watch.Rows(), 1, 2);
    EXPECT_EQ(text.find("ALARM") != std::string::npos, s.alarm) << text;
    nlohmann::ordered_json j = SampleJson(watch.Rows(), 1)["sensors"][0];
    EXPECT_EQ(j["alarm"], s.alarm);
    EXPECT_DOUBLE_EQ(j["min"].get<double>(), s.min / 10.0);
    if (s.status != ITEM_STATUS_DONE) {
      EXPECT_EQ(j["reason"], "status -1 (no result): the firmware held the monitor's lock");
      EXPECT_NE(text.find("--"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(SampleJson(watch.Rows(), 1)["sensors"][0]["low"], 35.0);
}

// An item that answers done and leaves the value it was handed (an LED byte outside 0-3, the
// BCLK item) has no reading: none is made up from what the tool handed in, whatever that was.
uint32_t BRISOL_API GetLeavesValue(uint32_t, void* status) {
  static_cast<ITEM_STATUS*>(status)->status = ITEM_STATUS_DONE;
  return 1;
}

TEST(ToolReadings, AnItemThatWritesNoValueShowsNone) {
  Registrar r{&CountOne, &DescribeOne, &GetLeavesValue, &SetNone};
  std::vector<Item> items = Describe(r);
  Reading reading = Read(r, items.at(0));
  EXPECT_TRUE(Succeeded(reading.status));
  EXPECT_FALSE(reading.reported);
  EXPECT_EQ(TextValue(items[0].info, reading), "- (the item reports no reading of its own)");
  nlohmann::ordered_json j = ItemJson(items[0].info, reading, false);
  EXPECT_TRUE(j["value"].is_null() && j["reading"].is_null()) << j.dump();
  EXPECT_EQ(j["reason"], NO_READING);
  // A reading that happens to equal what was handed in the first time is still a reading.
  g_status = ITEM_STATUS_DONE, g_value = int32_t(0x7EADBEEF);
  Registrar reads{&CountOne, &DescribeOne, &GetOne, &SetNone};
  Reading marked = Read(reads, items[0]);
  EXPECT_TRUE(marked.reported);
  EXPECT_EQ(marked.status.value, int32_t(0x7EADBEEF));
}

// The CSV log: the names and units once, then a time to the millisecond and the readings in
// their units, a failed one as an empty field.
TEST(ToolWatch, LogsSamplesAsCsv) {
  Registrar r{&CountOne, &DescribeOne, &GetOne, &SetNone};
  std::vector<Item> items = Describe(r);
  SensorWatch watch(r, items);
  EXPECT_EQ(CsvHeader(watch.Rows()), "time,CPU (\u00B0C)\n");
  g_status = ITEM_STATUS_DONE, g_value = 431;
  watch.Sample();
  EXPECT_EQ(CsvRow(watch.Rows(), 1798761600123), "2027-01-01T00:00:00.123Z,43.1\n");
  g_status = ITEM_STATUS_INVALID;
  watch.Sample();
  EXPECT_EQ(CsvRow(watch.Rows(), 1798761601000), "2027-01-01T00:00:01.000Z,\n");
}

// Alarms as owners of sensor tools expect them: a temperature above its high limit only, a
// voltage outside its limits, a fan below its minimum when the board needs it or once it was
// seen turning (a stall); an optional header that never turned is empty, not an alarm.
TEST(ToolAlarms, FollowTheKindOfSensor) {
  constexpr ITEM_INFO TEMPERATURE = {0x06030014, "MotherBoard", ITEM_FLAG_READOUT, 0, 350, 1, 551, nullptr, 350, 900};
  constexpr ITEM_INFO RAIL = {0x06020061, "+12V", ITEM_FLAG_READOUT, 0, 10800, 1, 2401, nullptr, 10800, 13200};
  constexpr ITEM_INFO CPU_FAN = {0x06040013, "CPU Fan", ITEM_FLAG_READOUT, 0, 200, 1, 7001, nullptr, 200, 7200};
  constexpr ITEM_INFO OPTIONAL_FAN = {0x06040023, "CPU OPT Fan", ITEM_FLAG_READOUT, 0,   200,
                                      1,          7001,          nullptr,           200, 7200};
  constexpr ITEM_INFO RATIO = {0x030600F9, "Default Performance Core Ratio", ITEM_FLAG_READOUT, 0, 8, 1, 76, nullptr, 0,
                               0};
  struct {
    const ITEM_INFO* info;
    std::vector<int32_t> readings;
    std::vector<bool> alarms;
    bool emptyAtEnd;
  } cases[] = {
      {&TEMPERATURE, {340, 900, 901}, {false, false, true}, false},
      {&RAIL, {12000, 9000, 13201}, {false, true, true}, false},
      {&CPU_FAN, {0, 957, 0}, {true, false, true}, false},
      {&OPTIONAL_FAN, {0, 0}, {false, false}, true},
      {&OPTIONAL_FAN, {0, 900, 199}, {false, false, true}, false},
      {&RATIO, {0, 200}, {false, false}, false},
  };
  for (const auto& c : cases) {
    AlarmMemory memory;
    for (size_t i = 0; i < c.readings.size(); ++i)
      EXPECT_EQ(SensorAlarm(*c.info, c.readings[i], memory), c.alarms[i]) << c.info->name << " " << c.readings[i];
    EXPECT_EQ(EmptyFanHeader(*c.info, c.readings.back(), memory), c.emptyAtEnd) << c.info->name;
  }
  EXPECT_EQ(AlarmLimitsText(TEMPERATURE), "high 90.0 \u00B0C");
  EXPECT_EQ(AlarmLimitsText(CPU_FAN), "min 200 RPM");
  EXPECT_EQ(AlarmLimitsText(RAIL), "10.800 to 13.200 V");
}

}  // namespace
}  // namespace kestrel_tool

/*
 * Checks the conversions between raw item values and the readings people see and type, in both
 * directions. Small hand-made units and descriptors exercise the arithmetic by itself; the later
 * tests look units up by item id, so they cover the unit table as well. Formatting turns a value
 * into text, and parsing has to lead back to the same value or give the right reason for refusing.
 * The last test does the same for items whose value is a list of settings.
 */
#include "tools/kestrel/units.h"

#include <gtest/gtest.h>

namespace kestrel_tool {
namespace {

constexpr ItemUnit RATIO = {"x", 1, 0, 0, false};
constexpr ItemUnit MILLIVOLTS = {"mV", 1, 0, 0, false};
constexpr ItemUnit OFFSET = {"mV", 1, 0, 0, true};
constexpr ItemUnit TEN_KILOHERTZ = {"MHz", 100, 0, 2, false};  // a value in 10 kHz steps
constexpr ItemUnit CODED = {"mV", 1, 500, 0, false};           // value 0 stands for 500 mV
// The last flag makes the value an index into the descriptor's range, so this unit needs a
// descriptor with a minimum and a step.
constexpr ItemUnit INDEXED = {"mV", 1, 0, 0, false, true};
// All zero: enough for units that ignore the range, and with step 0 it also serves as the
// descriptor an indexed unit cannot parse against.
constexpr ITEM_INFO PLAIN = {};
// 1.000-1.800 V in 5 mV steps: minimum 100000 and step 500 at scale code -2.
constexpr ITEM_INFO RANGE = {0x0302001B, "DRAM Voltage", 0, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0};
// -635 ... +635 mV in 5 mV steps: the 24-bit minimum is signed.
constexpr ITEM_INFO OFFSETS = {0x03020027, "Actual VRM Core Voltage", 0, 127, 0x00FFFD85, 5, 255, nullptr, 0, 0};

TEST(ItemUnits, ReadingsPrintInTheirUnit) {
  // For RANGE, the top byte 0xFE is scale code -2 and the low 24 bits are 100000, so value 40
  // gives (100000 + 40 x 500) x 0.01 = 1200 mV. For OFFSETS, value 127 gives -635 + 127 x 5 = 0.
  // The arithmetic is done in double, so INT32_MIN prints without overflow.
  struct {
    const ItemUnit& unit;
    const ITEM_INFO& info;
    int32_t value;
    const char* text;
  } cases[] = {
      {RATIO, PLAIN, 49, "49x"},        {MILLIVOLTS, PLAIN, 1250, "1250 mV"},
      {OFFSET, PLAIN, 25, "+25 mV"},    {OFFSET, PLAIN, -1000, "-1000 mV"},
      {OFFSET, PLAIN, 0, "+0 mV"},      {TEN_KILOHERTZ, PLAIN, 10000, "100.00 MHz"},
      {CODED, PLAIN, 0, "500 mV"},      {MILLIVOLTS, PLAIN, INT32_MIN, "-2147483648 mV"},
      {INDEXED, RANGE, 0, "1000 mV"},   {INDEXED, RANGE, 40, "1200 mV"},
      {INDEXED, RANGE, 160, "1800 mV"}, {INDEXED, OFFSETS, 0, "-635 mV"},
      {INDEXED, OFFSETS, 127, "0 mV"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatReading(c.unit, c.info, c.value), c.text) << c.text;
}

TEST(ItemUnits, SetAcceptsAReadingInAnyUnitOfItsKind) {
  // A known unit of another kind is WRONG_UNIT, while an unknown word such as furlongs is
  // NOT_A_READING. Indexed readings are divided back into steps: 1203 mV is (120300 - 100000) /
  // 500 = 40.6, rounded to 41, and -50 mV is (-50 + 635) / 5 = 117.
  struct {
    const ItemUnit& unit;
    const char* text;
    ReadingParse result;
    int32_t value;
    const ITEM_INFO& info = PLAIN;
  } cases[] = {
      {MILLIVOLTS, "1250mV", ReadingParse::OK, 1250},
      {MILLIVOLTS, "1.25 V", ReadingParse::OK, 1250},
      {MILLIVOLTS, "1.2504v", ReadingParse::OK, 1250},  // rounded to the item's step
      {OFFSET, "-50mV", ReadingParse::OK, -50},
      {OFFSET, "+0.025V", ReadingParse::OK, 25},
      {RATIO, "49x", ReadingParse::OK, 49},
      {TEN_KILOHERTZ, "100.5 MHz", ReadingParse::OK, 10050},
      {TEN_KILOHERTZ, "0.1GHz", ReadingParse::OK, 10000},
      {CODED, "600 mV", ReadingParse::OK, 100},
      {MILLIVOLTS, "1250", ReadingParse::NOT_A_READING, 0},  // a bare number is the raw value
      {MILLIVOLTS, "Auto", ReadingParse::NOT_A_READING, 0},
      {MILLIVOLTS, "12 furlongs", ReadingParse::NOT_A_READING, 0},
      {MILLIVOLTS, "1200 RPM", ReadingParse::WRONG_UNIT, 0},
      {RATIO, "1.2V", ReadingParse::WRONG_UNIT, 0},
      {MILLIVOLTS, "3e9 V", ReadingParse::OUT_OF_RANGE, 0},
      {MILLIVOLTS, "-3e9 V", ReadingParse::OUT_OF_RANGE, 0},
      {INDEXED, "1.2V", ReadingParse::OK, 40, RANGE},
      {INDEXED, "1203 mV", ReadingParse::OK, 41, RANGE},  // the nearest point
      {INDEXED, "1000mV", ReadingParse::OK, 0, RANGE},
      {INDEXED, "-50mV", ReadingParse::OK, 117, OFFSETS},
      {INDEXED, "1.2V", ReadingParse::OUT_OF_RANGE, 0, PLAIN},  // no step: no range to index
  };
  for (const auto& c : cases) {
    // ParseReading writes value only on OK, so the refused rows expect this 0 to remain.
    int32_t value = 0;
    EXPECT_EQ(ParseReading(c.unit, c.info, c.text, value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The turbo ratio items count from their minimum: value 13 above a base ratio of 36 is 49x.
TEST(ItemUnits, CoreRatiosReadAsMultipliersFromTheirMinimum) {
  for (uint32_t id : {0x030600F9u, 0x03060013u, 0x03060015u}) {
    // The flags are 0, so the unit can only come from the table row for the id, not from the
    // readout kinds.
    ITEM_INFO info = {id, "ratio", 0, 0, 36, 1, 50, nullptr, 0, 0};
    const ItemUnit* unit = UnitOf(info);
    ASSERT_NE(unit, nullptr) << id;
    EXPECT_EQ(FormatReading(*unit, info, 13), "49x");
    int32_t value = 0;
    EXPECT_EQ(ParseReading(*unit, info, "49x", value), ReadingParse::OK);
    EXPECT_EQ(value, 13);
  }
}

TEST(ItemUnits, RingAndGraphicsRatiosReadAsMultiplierAndFrequency) {
  constexpr ITEM_INFO RING = {0x030600FD, "CPU Cache Ratio", 0, 0, 8, 1, 78, nullptr, 0, 0};
  // This unit is not indexed, so the descriptor's minimum plays no part; the unit's own offset and
  // divisor do the work. 1.6GHz is 1600 / 50 - 1 = 31.
  constexpr ITEM_INFO GRAPHICS = {0x03010060, "CPU Graphics Frequency", 0, 29, 0x02000001, 1, 60, nullptr, 0, 0};
  ASSERT_NE(UnitOf(RING), nullptr);
  ASSERT_NE(UnitOf(GRAPHICS), nullptr);
  EXPECT_EQ(FormatReading(*UnitOf(RING), RING, 0), "8x");
  EXPECT_EQ(FormatReading(*UnitOf(RING), RING, 42), "50x");
  EXPECT_EQ(FormatReading(*UnitOf(GRAPHICS), GRAPHICS, 29), "1500 MHz");  // ratio 30 of 50 MHz
  int32_t value = 0;
  EXPECT_EQ(ParseReading(*UnitOf(RING), RING, "50x", value), ReadingParse::OK);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ParseReading(*UnitOf(GRAPHICS), GRAPHICS, "1.6GHz", value), ReadingParse::OK);
  EXPECT_EQ(value, 31);
}

// The core voltage's settings as the item reports them: offset -999..+999 mV from value 0,
// target 250 mV upwards with 0 for none, mode adaptive or override.
TEST(ItemUnits, VoltageSettingsFollowTheRangesTheItemReports) {
  // The item's own range is all zero, so the readings below can only come from the range in each
  // sub-setting.
  constexpr ITEM_INFO CORE = {0x030D0012, "Global Core SVID Voltage", 0, 0, 0, 0, 0, nullptr, 0, 0};
  const SUB_ITEM_INFO offset = {0, 949, 0, 0, 0x00FFFC19, 1, 1999};
  // The last value is 1670, which reads 250 + 1670 = 1920 mV; 1921mV is therefore the first
  // reading refused.
  const SUB_ITEM_INFO target = {1, 1000, 0, 750, 250, 1, 1671};
  const SUB_ITEM_INFO mode = {2, 1, 0, 0, 0, 1, 2};
  // Names match without regard to case.
  const SubSettingUnit* o = FindSubSetting(CORE, "OFFSET");
  const SubSettingUnit* t = FindSubSetting(CORE, "target");
  const SubSettingUnit* m = FindSubSetting(CORE, "mode");
  // Fatal, since all three pointers are dereferenced below.
  ASSERT_TRUE(o && t && m);
  EXPECT_EQ(FindSubSetting(CORE, "volts"), nullptr);
  // An item outside the list items has no settings, so even a valid name finds nothing.
  EXPECT_EQ(FindSubSetting({0x00060001}, "offset"), nullptr);

  EXPECT_EQ(FormatSubSetting(*o, offset), "-50 mV");
  // Value 0 is a real point for the offset, its lowest; only the target reads 0 as "none".
  EXPECT_EQ(FormatSubSetting(*o, {0, 0, 0, 0, 0x00FFFC19, 1, 1999}), "-999 mV");
  EXPECT_EQ(FormatSubSetting(*t, target), "1250 mV");
  EXPECT_EQ(FormatSubSetting(*t, {1, 0, 0, 750, 250, 1, 1671}), "none");
  EXPECT_EQ(FormatSubSetting(*m, mode), "override");
  // Leaving out the unit still keeps the sign.
  EXPECT_EQ(FormatSubSettingNumber(*o, offset), "-50");

  // Unlike ParseReading, a bare number is accepted here as the raw value, so "12" gives 12. The
  // result must also lie below the count: 1000mV becomes 1000 + 999 = 1999, one past the offset's
  // last value, and -1000mV becomes -1. A wrong unit is refused outright and does not fall back to
  // the raw number.
  struct {
    const SubSettingUnit* setting;
    const SUB_ITEM_INFO& sub;
    const char* text;
    ReadingParse result;
    int32_t value;
  } cases[] = {
      {o, offset, "-50mV", ReadingParse::OK, 949},
      {o, offset, "+0.999V", ReadingParse::OK, 1998},
      {o, offset, "-999 mV", ReadingParse::OK, 0},
      {o, offset, "-1000mV", ReadingParse::OUT_OF_RANGE, 0},
      {o, offset, "1000mV", ReadingParse::OUT_OF_RANGE, 0},
      {o, offset, "12", ReadingParse::OK, 12},
      {o, offset, "5 RPM", ReadingParse::WRONG_UNIT, 0},
      {t, target, "1.25V", ReadingParse::OK, 1000},
      {t, target, "none", ReadingParse::OK, 0},
      {t, target, "1921mV", ReadingParse::OUT_OF_RANGE, 0},
      {m, mode, "Adaptive", ReadingParse::OK, 0},
      {m, mode, "1", ReadingParse::OK, 1},
      {m, mode, "2", ReadingParse::OUT_OF_RANGE, 0},
      {m, mode, "fast", ReadingParse::NOT_A_READING, 0},
  };
  for (const auto& c : cases) {
    // Stays 0 on refusal, as value is written only after the range check passes.
    int32_t value = 0;
    EXPECT_EQ(ParseSubSetting(*c.setting, c.sub, c.text, value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace kestrel_tool

#include "tools/kestrel/units.h"

#include <gtest/gtest.h>

namespace kestrel_tool {
namespace {

constexpr ItemUnit RATIO = {"x", 1, 0, 0, false};
constexpr ItemUnit MILLIVOLTS = {"mV", 1, 0, 0, false};
constexpr ItemUnit OFFSET = {"mV", 1, 0, 0, true};
constexpr ItemUnit TEN_KILOHERTZ = {"MHz", 100, 0, 2, false};  // a value in 10 kHz steps
constexpr ItemUnit CODED = {"mV", 1, 500, 0, false};           // value 0 stands for 500 mV
constexpr ItemUnit INDEXED = {"mV", 1, 0, 0, false, true};
constexpr ITEM_INFO PLAIN = {};
// 1.000-1.800 V in 5 mV steps: minimum 100000 and step 500 at scale code -2.
constexpr ITEM_INFO RANGE = {0x0302001B, "DRAM Voltage", 0, 40, 0xFE0186A0, 500, 161, nullptr, 0, 0};
// -635 ... +635 mV in 5 mV steps: the 24-bit minimum is signed.
constexpr ITEM_INFO OFFSETS = {0x03020027, "Actual VRM Core Voltage", 0, 127, 0x00FFFD85, 5, 255, nullptr, 0, 0};

TEST(ItemUnits, ReadingsPrintInTheirUnit) {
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
    int32_t value = 0;
    EXPECT_EQ(ParseReading(c.unit, c.info, c.text, value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The turbo ratio items count from their minimum: value 13 above a base ratio of 36 is 49x.
TEST(ItemUnits, CoreRatiosReadAsMultipliersFromTheirMinimum) {
  for (uint32_t id : {0x030600F9u, 0x03060013u, 0x03060015u}) {
    ITEM_INFO info = {id, "ratio", 0, 0, 36, 1, 50, nullptr, 0, 0};
    const ItemUnit* unit = UnitOf(info);
    ASSERT_NE(unit, nullptr) << id;
    EXPECT_EQ(FormatReading(*unit, info, 13), "49x");
    int32_t value = 0;
    EXPECT_EQ(ParseReading(*unit, info, "49x", value), ReadingParse::OK);
    EXPECT_EQ(value, 13);
  }
}

}  // namespace
}  // namespace kestrel_tool

#include "tools/kestrel/units.h"

#include <gtest/gtest.h>

namespace kestrel_tool {
namespace {

constexpr ItemUnit RATIO = {"x", 1, 0, 0, false};
constexpr ItemUnit MILLIVOLTS = {"mV", 1, 0, 0, false};
constexpr ItemUnit OFFSET = {"mV", 1, 0, 0, true};
constexpr ItemUnit TEN_KILOHERTZ = {"MHz", 100, 0, 2, false};  // a value in 10 kHz steps
constexpr ItemUnit CODED = {"mV", 1, 500, 0, false};           // value 0 stands for 500 mV

TEST(ItemUnits, ReadingsPrintInTheirUnit) {
  struct {
    const ItemUnit& unit;
    int32_t value;
    const char* text;
  } cases[] = {
      {RATIO, 49, "49x"},           {MILLIVOLTS, 1250, "1250 mV"},    {OFFSET, 25, "+25 mV"},
      {OFFSET, -1000, "-1000 mV"},  {OFFSET, 0, "+0 mV"},             {TEN_KILOHERTZ, 10000, "100.00 MHz"},
      {CODED, 0, "500 mV"},         {MILLIVOLTS, INT32_MIN, "-2147483648 mV"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatReading(c.unit, c.value), c.text) << c.text;
}

TEST(ItemUnits, SetAcceptsAReadingInAnyUnitOfItsKind) {
  struct {
    const ItemUnit& unit;
    const char* text;
    ReadingParse result;
    int32_t value;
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
  };
  for (const auto& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(ParseReading(c.unit, c.text, value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace kestrel_tool

// The memory and text primitives, one table of cases each.
#include "freestanding/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(Primitives, WideLengthAndFindWidePattern) {
  // 0x1241 has the low byte 0x41, 'A', so the last case finds "AB" only because the search cuts
  // each character to its low byte.
  const uint16_t empty[] = {0}, bios[] = {'$', 'B', 'I', 'O', 'S', 0}, wide[] = {0x1241, 'B', 0};
  EXPECT_EQ(WideLength(empty), 0u);
  EXPECT_EQ(WideLength(bios), 5u);
  const uint8_t data[] = {'x', '$', 'B', 'I', 'O', 'S', '$', 'B'};
  struct Case {
    const uint8_t* data;
    uint32_t length;
    const uint16_t* pattern;
    int32_t expected;
  } cases[] = {
      {data, 8, bios, 1},      {data + 1, 5, bios, 0},  // as long as the data: offset 0 only
      {data + 2, 5, bios, -1},                          // one byte short
      {data, 3, bios, -1},                              // pattern longer than the data
      {data, 8, empty, 0},     {reinterpret_cast<const uint8_t*>("AB"), 2, wide, 0},  // low bytes of the characters
  };
  // The empty pattern matches at offset 0 without comparing a byte, whereas FindBytes returns -1
  // for one.
  for (const Case& c : cases) EXPECT_EQ(FindWidePattern(c.data, c.length, c.pattern), c.expected);
}

TEST(Primitives, CompareBytesNamesTheFirstDifference) {
  // b differs at index 0 and gives 1, c at index 3 and gives 4, which leaves 0 free for equality.
  const uint8_t a[] = {1, 2, 3, 4}, b[] = {9, 2, 3, 4}, c[] = {1, 2, 3, 5};
  EXPECT_EQ(CompareBytes(a, a, 4), 0u);
  EXPECT_EQ(CompareBytes(a, b, 4), 1u);
  EXPECT_EQ(CompareBytes(a, c, 4), 4u);
  EXPECT_EQ(CompareBytes(a, c, 3), 0u);
  EXPECT_EQ(CompareBytes(a, b, 0), 0u);
}

TEST(Primitives, CopyAndFillCoverExactlyTheirRange) {
  for (uint32_t offset : {0u, 1u}) {
    // The furthest range, offset 1 with length 13, ends at 14 of 20, so untouched bytes remain
    // after it to show an overrun.
    for (uint32_t length : {0u, 3u, 8u, 13u}) {
      alignas(4) uint8_t source[20], target[20];
      for (int i = 0; i < 20; ++i) source[i] = uint8_t(i + 1);
      std::memset(target, 0xEE, sizeof target);
      CopyBytes(target + offset, source + offset, length);
      for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(target[i], i >= offset && i < offset + length ? source[i] : 0xEE) << offset << "/" << length;
      EXPECT_EQ(FillBytes(target + offset, 0x5A, length), target + offset);
      for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(target[i], i >= offset && i < offset + length ? 0x5A : 0xEE) << offset << "/" << length;
    }
  }
  // Last byte first: a copy upwards within one buffer arrives intact.
  uint8_t overlap[5] = {1, 2, 3, 4, 5};
  // The ranges overlap, so Apart is false and the descending loop runs: the 4 reaches index 4
  // before index 3 is overwritten. Ascending order would spread the first 1 over the whole buffer.
  CopyBytes(overlap + 1, overlap, 4);
  EXPECT_EQ(std::vector<uint8_t>(overlap, overlap + 5), (std::vector<uint8_t>{1, 1, 2, 3, 4}));
}

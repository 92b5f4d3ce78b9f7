// The capsule header's one reader and writer, with the cases where the update library, the
// board's secure-update service, romtool and the updater each read it their own way before.
#include "formats/capsule_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using formats::CAPSULE_HEADER;
using formats::CapsuleProblem;

namespace {

CAPSULE_HEADER BoardHeader() {
  CAPSULE_HEADER h{};
  std::memcpy(h.capsuleGuid, formats::CAPSULE_GUID, sizeof h.capsuleGuid);
  h.headerSize = formats::CAPSULE_HEADER_SIZE;
  h.flags = formats::CAPSULE_FLAGS;
  h.capsuleImageSize = formats::CAPSULE_SIZE;
  h.romImageOffset = uint16_t(formats::CAPSULE_HEADER_SIZE);
  return h;
}

TEST(CapsuleHeader, OneReadingForEveryReader) {
  constexpr uint32_t kCapsule = formats::CAPSULE_SIZE;
  struct Case {
    const char* what;
    void (*change)(CAPSULE_HEADER&);
    uint32_t available;
    CapsuleProblem problem;
    bool romInside;
  } cases[] = {
      {"the board's capsule", [](CAPSULE_HEADER&) {}, kCapsule, CapsuleProblem::NONE, true},
      {"another GUID", [](CAPSULE_HEADER& h) { h.capsuleGuid[15] ^= 1; }, kCapsule, CapsuleProblem::GUID, true},
      {"the GUID's, with header size 0x2000", [](CAPSULE_HEADER& h) { h.headerSize = 0x2000; }, kCapsule,
       CapsuleProblem::HEADER_SIZE, true},
      {"image size 0x1000000", [](CAPSULE_HEADER& h) { h.capsuleImageSize = 0x1000000; }, kCapsule,
       CapsuleProblem::IMAGE_SIZE, true},
      // The library answers a wrong header size as no capsule, a wrong image size as one it
      // cannot load: the header size is the one named when both are wrong.
      {"header size and image size both wrong", [](CAPSULE_HEADER& h) { h.headerSize = 0, h.capsuleImageSize = 0; },
       kCapsule, CapsuleProblem::HEADER_SIZE, true},
      {"the ROM image ends at the capsule's end", [](CAPSULE_HEADER& h) { h.romImageOffset = 0x1000; }, kCapsule,
       CapsuleProblem::NONE, true},
      {"the ROM image one byte past the capsule's end", [](CAPSULE_HEADER& h) { h.romImageOffset = 0x1001; }, kCapsule,
       CapsuleProblem::ROM_OUTSIDE, false},
      {"the largest offset", [](CAPSULE_HEADER& h) { h.romImageOffset = 0xFFFF; }, kCapsule,
       CapsuleProblem::ROM_OUTSIDE, false},
      // Every reader took an offset inside the header; the signature covers header and image
      // alike, so the offset stays the header's to choose.
      {"a ROM image that starts inside the header", [](CAPSULE_HEADER& h) { h.romImageOffset = 0; }, kCapsule,
       CapsuleProblem::NONE, true},
      // romtool looked into a longer file, the board refused it: it is no capsule, and its ROM
      // image can still be shown.
      {"a file longer than a capsule", [](CAPSULE_HEADER& h) { h.romImageOffset = 0x2000; }, kCapsule + 0x1000,
       CapsuleProblem::LENGTH, true},
      {"a file shorter than a capsule", [](CAPSULE_HEADER&) {}, kCapsule - 1, CapsuleProblem::LENGTH, false},
      // The tools find the ROM image of a capsule the board would refuse, as romtool shows it.
      {"another GUID still places its ROM image", [](CAPSULE_HEADER& h) { h.capsuleGuid[0] = 0; }, kCapsule,
       CapsuleProblem::GUID, true},
      {"fewer bytes than the header's fields", [](CAPSULE_HEADER&) {}, 29, CapsuleProblem::TOO_SHORT, false},
  };
  for (const Case& c : cases) {
    CAPSULE_HEADER h = BoardHeader();
    c.change(h);
    // The reader reads the header's 30 bytes alone; `available` says how many the capsule has.
    std::vector<uint8_t> bytes(sizeof h + 2, 0xA5);
    formats::WriteCapsuleHeader(bytes.data(), h);
    formats::CapsuleHeaderView view;
    CapsuleProblem problem = formats::ReadCapsuleHeader(bytes.data(), c.available, view);
    EXPECT_EQ(problem, c.problem) << c.what << ": " << formats::CapsuleProblemText(problem);
    EXPECT_EQ(view.romInside, c.romInside) << c.what;
    if (c.problem != CapsuleProblem::TOO_SHORT) {
      EXPECT_EQ(view.fields.romImageOffset, h.romImageOffset) << c.what;
    }
  }
}

TEST(CapsuleHeader, WrittenFieldsReadBackInTheirPlaces) {
  CAPSULE_HEADER h = BoardHeader();
  h.flags = 0x12345678;
  std::vector<uint8_t> bytes(formats::CAPSULE_HEADER_SIZE, 0);
  formats::WriteCapsuleHeader(bytes.data(), h);
  const uint8_t expected[30] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48, 0x80, 0x3D,
                                0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D, 0x00, 0x10, 0x00, 0x00,
                                0x78, 0x56, 0x34, 0x12, 0x00, 0x10, 0x00, 0x01, 0x00, 0x10};
  EXPECT_EQ(std::memcmp(bytes.data(), expected, sizeof expected), 0);
  EXPECT_EQ(bytes[30], 0) << "nothing past the fields";
  formats::CapsuleHeaderView view;
  ASSERT_EQ(formats::ReadCapsuleHeader(bytes.data(), formats::CAPSULE_SIZE, view), CapsuleProblem::NONE);
  EXPECT_EQ(std::memcmp(&view.fields, &h, sizeof h), 0);
}

}  // namespace

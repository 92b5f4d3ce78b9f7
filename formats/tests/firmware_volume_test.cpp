// The volume header's one reader against headers cut, unsigned and lying about their lengths.
#include "formats/firmware_volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using formats::VolumeProblem;

namespace {

std::vector<uint8_t> volume(uint16_t headerLength, uint16_t extOffset, uint32_t extSize, uint32_t size = 0x200) {
  std::vector<uint8_t> v(size, 0xFF);
  formats::FV_HEADER h{};
  h.fvLength = 0x10000;
  h.signature = formats::FV_SIGNATURE;
  h.headerLength = headerLength;
  h.extHeaderOffset = extOffset;
  std::memcpy(v.data(), &h, std::min<size_t>(sizeof h, size));
  if (extOffset && extOffset + sizeof(formats::FV_EXT_HEADER) <= size) {
    formats::FV_EXT_HEADER ext{};
    ext.extHeaderSize = extSize;
    std::memcpy(v.data() + extOffset, &ext, sizeof ext);
  }
  return v;
}

TEST(VolumeHeader, LengthsAreReadOnlyWhereTheyHold) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t available;
    VolumeProblem problem;
    uint32_t body;
  } cases[] = {
      {"a header alone", volume(0x48, 0, 0), 0x200, VolumeProblem::NONE, 0x48},
      {"with its extension header", volume(0x48, 0x48, 20), 0x200, VolumeProblem::NONE, 0x5C},
      {"the volume's own length is the caller's to check", volume(0x48, 0, 0), 0x48, VolumeProblem::NONE, 0x48},
      {"cut before its lengths", volume(0x48, 0, 0), 55, VolumeProblem::TOO_SHORT, 0},
      {"a header length past the bytes", volume(0x300, 0, 0), 0x200, VolumeProblem::HEADER_LENGTH, 0},
      {"a header length shorter than its fields", volume(0x30, 0, 0), 0x200, VolumeProblem::HEADER_LENGTH, 0},
      {"an extension header past the bytes", volume(0x48, 0x1F0, 20), 0x200, VolumeProblem::EXTENSION, 0},
      {"an extension that claims more than there is", volume(0x48, 0x48, 0x1000), 0x200, VolumeProblem::EXTENSION, 0},
  };
  for (const Case& c : cases) {
    formats::VolumeHeaderView view;
    EXPECT_EQ(formats::ReadVolumeHeader(c.bytes.data(), c.available, view), c.problem)
        << c.what << ": " << formats::VolumeProblemText(formats::ReadVolumeHeader(c.bytes.data(), c.available, view));
    if (c.problem == VolumeProblem::NONE) {
      EXPECT_EQ(view.bodyOffset, c.body) << c.what;
      EXPECT_EQ(view.length, 0x10000u) << c.what;
    }
  }
}

TEST(VolumeHeader, TheSignatureIsErasedAndPutBack) {
  std::vector<uint8_t> v = volume(0x48, 0, 0);
  EXPECT_TRUE(formats::HasVolumeSignature(v.data(), uint32_t(v.size())));
  EXPECT_FALSE(formats::HasVolumeSignature(v.data(), 43)) << "the signature's last byte lies past the bytes";
  formats::WriteVolumeSignature(v.data(), false);
  formats::VolumeHeaderView view;
  EXPECT_EQ(formats::ReadVolumeHeader(v.data(), uint32_t(v.size()), view), VolumeProblem::NO_SIGNATURE);
  EXPECT_EQ(std::memcmp(v.data() + 40, "\xFF\xFF\xFF\xFF", 4), 0);
  formats::WriteVolumeSignature(v.data(), true);
  EXPECT_EQ(std::memcmp(v.data() + 40, "_FVH", 4), 0);
}

}  // namespace

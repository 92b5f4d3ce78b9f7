#include "formats/firmware_volume.h"

#include "formats/le.h"

namespace formats {

bool HasVolumeSignature(const uint8_t* volume, uint32_t available) {
  return available >= FV_SIGNATURE_AT + 4 && Le(volume + FV_SIGNATURE_AT, 4) == FV_SIGNATURE;
}

void WriteVolumeSignature(uint8_t* volume, bool present) {
  PutLe(volume + FV_SIGNATURE_AT, present ? FV_SIGNATURE : 0xFFFFFFFF, 4);
}

VolumeProblem ReadVolumeHeader(const uint8_t* volume, uint32_t available, VolumeHeaderView& out) {
  out = {};
  if (available < FV_HEADER_MIN) return VolumeProblem::TOO_SHORT;
  if (!HasVolumeSignature(volume, available)) return VolumeProblem::NO_SIGNATURE;
  out.length = uint64_t(Le(volume + offsetof(FV_HEADER, fvLength), 4)) |
               uint64_t(Le(volume + offsetof(FV_HEADER, fvLength) + 4, 4)) << 32;
  out.headerLength = uint16_t(Le(volume + FV_HEADER_LENGTH_AT, 2));
  out.extHeaderOffset = uint16_t(Le(volume + FV_EXT_HEADER_OFFSET_AT, 2));
  if (out.headerLength < FV_HEADER_MIN || out.headerLength > available) return VolumeProblem::HEADER_LENGTH;
  out.bodyOffset = out.headerLength;
  if (out.extHeaderOffset) {
    if (uint32_t(out.extHeaderOffset) + sizeof(FV_EXT_HEADER) > available) return VolumeProblem::EXTENSION;
    out.extHeaderSize = Le(volume + out.extHeaderOffset + offsetof(FV_EXT_HEADER, extHeaderSize), 4);
    if (out.extHeaderSize > available - out.extHeaderOffset) return VolumeProblem::EXTENSION;
    out.bodyOffset = out.extHeaderOffset + out.extHeaderSize;
  }
  return VolumeProblem::NONE;
}

const char* VolumeProblemText(VolumeProblem problem) {
  switch (problem) {
    case VolumeProblem::NONE: return "a volume header";
    case VolumeProblem::TOO_SHORT: return "fewer bytes than a volume header's 40 and its lengths";
    case VolumeProblem::NO_SIGNATURE: return "no \"_FVH\" signature at offset 40";
    case VolumeProblem::HEADER_LENGTH: return "a header length shorter than the header's fields or past the volume";
    case VolumeProblem::EXTENSION: return "an extension header past the volume";
  }
  return "an unknown volume header problem";
}

}  // namespace formats

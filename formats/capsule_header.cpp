#include "formats/capsule_header.h"

#include "formats/le.h"

namespace formats {

CapsuleProblem ReadCapsuleHeader(const uint8_t* capsule, size_t available, CapsuleHeaderView& out) {
  out = {};
  if (available < sizeof(CAPSULE_HEADER)) return CapsuleProblem::TOO_SHORT;
  CAPSULE_HEADER& h = out.fields;
  bool sameGuid = true;
  for (unsigned i = 0; i < sizeof h.capsuleGuid; ++i) {
    h.capsuleGuid[i] = capsule[i];
    sameGuid = sameGuid && capsule[i] == CAPSULE_GUID[i];
  }
  h.headerSize = Le(capsule + offsetof(CAPSULE_HEADER, headerSize), 4);
  h.flags = Le(capsule + offsetof(CAPSULE_HEADER, flags), 4);
  h.capsuleImageSize = Le(capsule + offsetof(CAPSULE_HEADER, capsuleImageSize), 4);
  h.romImageOffset = uint16_t(Le(capsule + offsetof(CAPSULE_HEADER, romImageOffset), 2));
  out.romInside = available >= CAPSULE_ROM_SIZE && h.romImageOffset <= available - CAPSULE_ROM_SIZE;
  if (!sameGuid) return CapsuleProblem::GUID;
  if (h.headerSize != CAPSULE_HEADER_SIZE) return CapsuleProblem::HEADER_SIZE;
  if (h.capsuleImageSize != CAPSULE_SIZE) return CapsuleProblem::IMAGE_SIZE;
  if (available != CAPSULE_SIZE) return CapsuleProblem::LENGTH;
  if (!out.romInside) return CapsuleProblem::ROM_OUTSIDE;
  return CapsuleProblem::NONE;
}

const char* CapsuleProblemText(CapsuleProblem problem) {
  switch (problem) {
    case CapsuleProblem::NONE: return "a capsule header";
    case CapsuleProblem::TOO_SHORT: return "fewer bytes than a capsule header's 30";
    case CapsuleProblem::GUID: return "a capsule GUID other than {4A3CA68B-7723-48FB-803D-578CC1FEC44D}";
    case CapsuleProblem::HEADER_SIZE: return "a header size other than 0x1000";
    case CapsuleProblem::IMAGE_SIZE: return "a capsule image size other than 0x1001000";
    case CapsuleProblem::LENGTH: return "a capsule of other than 0x1001000 bytes";
    case CapsuleProblem::ROM_OUTSIDE: return "a ROM image offset that puts the 16 MB image past the capsule's end";
  }
  return "an unknown capsule header problem";
}

void WriteCapsuleHeader(uint8_t* capsule, const CAPSULE_HEADER& fields) {
  for (unsigned i = 0; i < sizeof fields.capsuleGuid; ++i) capsule[i] = fields.capsuleGuid[i];
  PutLe(capsule + offsetof(CAPSULE_HEADER, headerSize), fields.headerSize, 4);
  PutLe(capsule + offsetof(CAPSULE_HEADER, flags), fields.flags, 4);
  PutLe(capsule + offsetof(CAPSULE_HEADER, capsuleImageSize), fields.capsuleImageSize, 4);
  PutLe(capsule + offsetof(CAPSULE_HEADER, romImageOffset), fields.romImageOffset, 2);
}

}  // namespace formats

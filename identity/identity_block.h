#pragma once
// The 157-byte identity block of the flash, which starts with "$BOOTEFI$" and follows the marker
// GUID. The update library compares its level, model, customer and project tag with the build's.
#include <stddef.h>
#include <stdint.h>

namespace board_identity {

#pragma pack(push, 1)
struct IDENTITY_BLOCK {
  char signature[9];  // "$BOOTEFI$"
  uint8_t blockRevision;
  uint8_t reserved;
  uint8_t level;  // 0 or 1 on a board the updater accepts
  uint16_t hardwareCompatibleVersion;
  char modelName[60];  // firmware form, NUL-terminated
  char customer[32];   // NUL-terminated
  char projectTag[5];  // no terminator
  char majorVersion[2];
  char minorVersion[2];
  char date[10];  // MM/DD/YYYY
  char modelString[20];
  uint8_t reserved2[12];
};
#pragma pack(pop)
static_assert(sizeof(IDENTITY_BLOCK) == 157, "the identity block is 157 bytes");
static_assert(offsetof(IDENTITY_BLOCK, level) == 11 && offsetof(IDENTITY_BLOCK, modelName) == 14, "level, model");
static_assert(offsetof(IDENTITY_BLOCK, customer) == 74 && offsetof(IDENTITY_BLOCK, projectTag) == 106,
              "customer, project tag");

constexpr char IDENTITY_SIGNATURE[] = "$BOOTEFI$";
// {4CC14F19-C626-4AB6-9DEA-CA6C01FD10CD} in memory order.
constexpr uint8_t IDENTITY_MARKER[16] = {0x19, 0x4F, 0xC1, 0x4C, 0x26, 0xC6, 0xB6, 0x4A,
                                         0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD};

}  // namespace board_identity

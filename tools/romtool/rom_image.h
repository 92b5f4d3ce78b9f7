#pragma once
// The board's ROM image and the capsule around it, built from options that name every variant
// a test or the update flow needs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board_identity.h"
#include "capsule_signature.h"
#include "formats/board_data.h"
#include "identity_block.h"
#include "rom_layout.h"

namespace romtool {

#pragma pack(push, 1)
// Start of the ME firmware's manifest: the version follows the marker.
struct ME_MANIFEST {
  char marker[4];  // "$MN2"
  uint32_t headerVersion;
  uint16_t major, minor, hotfix, build;
};
static_assert(sizeof(ME_MANIFEST) == 16);

// The FSP information header, the body of the FSP header file's raw section.
struct FSP_INFO_HEADER {
  char signature[4];  // "FSPH"
  uint32_t headerLength;
  uint8_t reserved1[2];
  uint8_t specVersion;
  uint8_t headerRevision;
  uint32_t imageRevision;
  char imageId[8];
  uint32_t imageSize;
  uint32_t imageBase;
  uint16_t imageAttribute;
  uint16_t componentAttribute;
  uint32_t cfgRegionOffset;
  uint32_t cfgRegionSize;
  uint32_t reserved2;
  uint32_t tempRamInitEntryOffset;
  uint32_t reserved3;
  uint32_t notifyPhaseEntryOffset;
  uint32_t fspMemoryInitEntryOffset;
  uint32_t tempRamExitEntryOffset;
  uint32_t fspSiliconInitEntryOffset;
};
static_assert(sizeof(FSP_INFO_HEADER) == 0x48);
static_assert(offsetof(FSP_INFO_HEADER, imageBase) == 0x1C &&
              offsetof(FSP_INFO_HEADER, tempRamInitEntryOffset) == 0x30);
#pragma pack(pop)

using board_identity::IDENTITY_BLOCK;
using board_identity::IDENTITY_SIGNATURE;
constexpr char ME_MANIFEST_MARKER[] = "$MN2";
using board_identity::BSA_MARKER;
using board_identity::NVRAM_RECORD_END;
constexpr uint32_t Fourcc(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}
using board_identity::NVRAM_RECORD_SICF;
constexpr uint32_t FSP_HEADER_SIGNATURE = Fourcc("FSPH");
constexpr uint16_t FSP_COMPONENT_T = 0x1000;  // component type 1 in bits 15:12

enum class FspHeader { Valid, Damaged, Missing };
enum class Identity { Present, Missing, MarkerAtStart };

struct MeVersion {
  uint16_t major = 16, minor = 1, hotfix = 35, build = 2557;
};

struct RomOptions {
  // Identity block.
  uint8_t level = 0;
  std::string model = board_identity::MODEL_NAME;
  std::string modelString = board_identity::MODEL_STRING;
  std::string customer = board_identity::CUSTOMER;
  std::string projectTag = board_identity::PROJECT_TAG;
  std::string major = board_identity::CURRENT_FIRMWARE.major;
  std::string minor = board_identity::CURRENT_FIRMWARE.minor;
  std::string date = board_identity::CURRENT_FIRMWARE.date;
  Identity identity = Identity::Present;
  // Board data the updater carries or merges.
  uint32_t bsaLength = 0x100;
  std::string serial = "KS7P1-000000";
  bool sicfRecord = true;
  // ME region.
  std::optional<MeVersion> meVersion = MeVersion{};
  // Damage.
  std::vector<std::string> erasedSignatures;
  // Boot block.
  FspHeader fspHeader = FspHeader::Valid;
  bool fspExtHeader = true;
  bool backupCopy = false;
  bool dualMarker = true;          // with the backup copy
  std::vector<uint8_t> bootBlock;  // module file contents; empty: the built-in test payload
  std::vector<uint8_t> fspT;       // TempRamInit module; empty: the built-in test stub
  std::vector<uint8_t> peiCore;    // PEI core module; empty: the built-in test stub
  uint8_t testPostCode = 0x5A;
  uint8_t testExitCode = 0x10;
};

[[nodiscard]] bool BuildRom(const RomOptions& options, std::vector<uint8_t>& rom, std::string& error);

struct CapsuleOptions {
  Guid guid = CAPSULE_GUID;
  uint32_t headerSize = CAPSULE_HEADER_SIZE;
  uint32_t imageSize = CAPSULE_IMAGE_SIZE;
  // The signing key; without one the capsule carries no signature (the board refuses it).
  std::optional<capsule_signing::PrivateKey> key;
  // The lowest firmware version (major * 100 + minor) the board may run after this capsule, in
  // the signed record; 0 declares none.
  uint32_t lowestSupported = 0;
};

[[nodiscard]] bool BuildCapsule(std::span<const uint8_t> rom, const CapsuleOptions& options,
                                std::vector<uint8_t>& capsule, std::string& error);

// The built-in test payload: POST code, then the exit device, then halt. The same bytes run in
// 16-bit and in 32-bit mode.
std::vector<uint8_t> TestPayload(uint8_t postCode, uint8_t exitCode);
constexpr uint16_t TEST_EXIT_PORT = 0xF4;
constexpr uint8_t TEST_PEI_POST_CODE = 0xEE;
// Temporary RAM that the built-in TempRamInit test stub reports.
constexpr uint32_t TEST_TEMP_RAM_BASE = 0xFEF00000, TEST_TEMP_RAM_END = 0xFEF40000;

}  // namespace romtool

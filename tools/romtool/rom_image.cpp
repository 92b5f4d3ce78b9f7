#include "rom_image.h"

#include <algorithm>
#include <cstring>

#include "firmware_volume.h"
#include "module_image.h"

namespace romtool {

namespace {

using Checksum = VolumeWriter::Checksum;

// Variable store header at the start of an NVRAM volume's body.
#pragma pack(push, 1)
struct VARIABLE_STORE_HEADER {
  Guid signature;
  uint32_t size;
  uint8_t format;
  uint8_t state;
  uint16_t reserved;
  uint32_t reserved1;
};
static_assert(sizeof(VARIABLE_STORE_HEADER) == 28);
#pragma pack(pop)
constexpr uint8_t VARIABLE_STORE_FORMATTED = 0x5A, VARIABLE_STORE_HEALTHY = 0xFE;

constexpr uint32_t NVRAM_RECORD_HEADER_SIZE = 8;
constexpr uint32_t MODULE_ALIGNMENT = 16;
constexpr uint32_t FSP_T_SIZE = 0x10000;
constexpr uint32_t FV_BB_SIZE = 0x100000;
constexpr uint32_t BOOT_BLOCK_SIZE = FSP_T_SIZE + FV_BB_SIZE;
constexpr uint32_t IGD_SIGNATURE = fourcc("$VBT");

void put32(std::span<uint8_t> at, uint32_t offset, uint32_t v) { std::memcpy(at.data() + offset, &v, 4); }

template <typename T>
std::span<const uint8_t> bytesOf(const T& v) {
  return {reinterpret_cast<const uint8_t*>(&v), sizeof(T)};
}

// Copies text into a fixed field; the caller has checked that it fits.
template <size_t N>
void setText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Content that changes with the firmware version, so that a newer image differs from the
// current one in every volume it carries.
std::vector<uint8_t> versionedPayload(const RomOptions& o, const char* what, uint32_t size) {
  uint32_t seed = 2166136261u;
  for (const std::string& s : {std::string(what), o.major, o.minor, o.date})
    for (char c : s) seed = (seed ^ uint8_t(c)) * 16777619u;
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  return bytes;
}

bool isDigits(const std::string& s, size_t from, size_t count) {
  return std::all_of(s.begin() + from, s.begin() + from + count, [](char c) { return c >= '0' && c <= '9'; });
}

bool checkOptions(const RomOptions& o, std::string& error) {
  IDENTITY_BLOCK b;
  if (o.model.empty() || o.model.size() >= sizeof(b.modelName))
    return error = "model name must have 1 to " + std::to_string(sizeof(b.modelName) - 1) + " characters", false;
  if (o.modelString.size() >= sizeof(b.modelString))
    return error = "display model name must have at most " + std::to_string(sizeof(b.modelString) - 1) + " characters",
           false;
  if (o.customer.size() >= sizeof(b.customer))
    return error = "customer must have at most " + std::to_string(sizeof(b.customer) - 1) + " characters", false;
  if (o.projectTag.size() != sizeof(b.projectTag) ||
      !std::all_of(o.projectTag.begin(), o.projectTag.end(), [](char c) { return c > ' ' && c < 0x7F; }))
    return error = "project tag must be five printable ASCII characters", false;
  if (o.major.size() != 2 || !isDigits(o.major, 0, 2) || o.minor.size() != 2 || !isDigits(o.minor, 0, 2))
    return error = "versions are two digits each", false;
  if (o.date.size() != 10 || o.date[2] != '/' || o.date[5] != '/' || !isDigits(o.date, 0, 2) ||
      !isDigits(o.date, 3, 2) || !isDigits(o.date, 6, 4))
    return error = "date must read MM/DD/YYYY", false;
  if (o.serial.size() > o.bsaLength) return error = "serial number is longer than the BSA_ data", false;
  return true;
}

std::vector<uint8_t> identityBlock(const RomOptions& o) {
  IDENTITY_BLOCK b{};
  std::memcpy(b.signature, IDENTITY_SIGNATURE, sizeof(b.signature));
  b.blockRevision = 1;
  b.level = o.level;
  b.hardwareCompatibleVersion = board_identity::HARDWARE_COMPATIBLE_VERSION;
  setText(b.modelName, o.model);
  setText(b.customer, o.customer);
  std::memcpy(b.projectTag, o.projectTag.data(), sizeof(b.projectTag));
  std::memcpy(b.majorVersion, o.major.data(), 2);
  std::memcpy(b.minorVersion, o.minor.data(), 2);
  std::memcpy(b.date, o.date.data(), sizeof(b.date));
  setText(b.modelString, o.modelString);
  auto bytes = bytesOf(b);
  return {bytes.begin(), bytes.end()};
}

// Records of the block at NVRAM_RECORD_BLOCK: header, records (tag, length, data padded to 4),
// end tag, erased rest.
std::vector<uint8_t> nvramRecordBlock(const RomOptions& o) {
  std::vector<uint8_t> block(NVRAM_RECORD_BLOCK_SIZE, 0xFF);
  put32(block, 0, NVRAM_BLOCK_SIGNATURE);
  put32(block, 4, 1);
  uint32_t at = NVRAM_RECORD_HEADER_SIZE;
  auto record = [&](uint32_t tag, std::span<const uint8_t> data) {
    put32(block, at, tag);
    put32(block, at + 4, uint32_t(data.size()));
    std::fill(block.begin() + at + 8, block.begin() + at + 8 + (data.size() + 3) / 4 * 4, 0);
    std::copy(data.begin(), data.end(), block.begin() + at + 8);
    at += 8 + uint32_t(data.size() + 3) / 4 * 4;
  };
  std::string serial = o.serial;
  record(fourcc("BRDS"), {reinterpret_cast<const uint8_t*>(serial.data()), serial.size()});
  const uint8_t fanCurve[6] = {30, 40, 55, 70, 85, 100};  // a length that needs padding
  record(fourcc("FANC"), fanCurve);
  if (o.sicfRecord) record(NVRAM_RECORD_SICF, versionedPayload(o, "SICF", 24));
  put32(block, at, NVRAM_RECORD_END);
  return block;
}

std::vector<uint8_t> bsaBlock(const RomOptions& o) {
  std::vector<uint8_t> b(BSA_MARKER, BSA_MARKER + 4);
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(o.bsaLength >> (8 * i)));
  std::vector<uint8_t> data(o.bsaLength, 0);
  std::copy(o.serial.begin(), o.serial.end(), data.begin());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// 2-byte nops, a near jump to the boot block module's entry in the top segment; the bytes are the
// same in the backup copy because the jump is relative and the copy keeps the low 16 bits.
void resetVector(std::span<uint8_t> top16, uint32_t entry) {
  uint16_t rel = uint16_t(entry - (RESET_VECTOR + 5));
  const uint8_t code[5] = {0x90, 0x90, 0xE9, uint8_t(rel), uint8_t(rel >> 8)};
  std::copy(code, code + 5, top16.begin());
}

// xor eax, eax; mov ecx, base; mov edx, end; ret: success with a fixed temporary RAM range.
std::vector<uint8_t> tempRamInitStub() {
  std::vector<uint8_t> s = {0x31, 0xC0, 0xB9};
  for (int i = 0; i < 4; i++) s.push_back(uint8_t(TEST_TEMP_RAM_BASE >> (8 * i)));
  s.push_back(0xBA);
  for (int i = 0; i < 4; i++) s.push_back(uint8_t(TEST_TEMP_RAM_END >> (8 * i)));
  s.push_back(0xC3);
  return s;
}

class RomBuilder {
 public:
  RomBuilder(const RomOptions& o, std::string& error) : o_(o), error_(error) {}
  bool build(std::vector<uint8_t>& rom);

 private:
  bool loadModules();
  bool region(const FLASH_REGION& r, std::span<uint8_t> bytes);
  // What each region holds; one function per row of the contents table.
  bool meRegion(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool variableStore(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool fvBackup(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool emptyVolume(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool igd(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool fvData(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool usMain(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool fvMain(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool payloadVolume(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool builtWithFvBb(const FLASH_REGION&, std::span<uint8_t>) { return true; }
  bool fvBb(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool bootBlock(std::span<uint8_t> bytes, uint32_t shift);
  bool fspTVolume(std::span<uint8_t> bytes, uint32_t base);
  bool fail(const FLASH_REGION& r) { return error_ = std::string(r.name) + ": " + error_, false; }
  Guid nameOf(const FLASH_REGION& r) const { return volumeNameGuid(uint8_t(&r - REGION_TABLE.data())); }

  const RomOptions& o_;
  std::string& error_;
  Module bootModule_, fspModule_, peiModule_;
};

bool RomBuilder::loadModules() {
  struct Input {
    const char* what;
    const std::vector<uint8_t>& file;
    Module& module;
    std::vector<uint8_t> builtIn;
  };
  Input inputs[] = {
      {"boot block module", o_.bootBlock, bootModule_, testPayload(o_.testPostCode, o_.testExitCode)},
      {"FSP-T module", o_.fspT, fspModule_, tempRamInitStub()},
      {"PEI core module", o_.peiCore, peiModule_, testPayload(TEST_PEI_POST_CODE, o_.testExitCode)},
  };
  for (auto& in : inputs) {
    if (in.file.empty()) {
      in.module = {in.builtIn, 0, false};
    } else if (!loadModule(in.file, in.module, error_)) {
      error_ = std::string(in.what) + ": " + error_;
      return false;
    }
  }
  return true;
}

bool RomBuilder::meRegion(const FLASH_REGION&, std::span<uint8_t> bytes) {
  if (o_.identity == Identity::MarkerAtStart)
    std::copy(IDENTITY_MARKER_GUID.bytes.begin(), IDENTITY_MARKER_GUID.bytes.end(), bytes.begin());
  if (!o_.meVersion) return true;
  ME_MANIFEST m{};
  std::memcpy(m.marker, ME_MANIFEST_MARKER, 4);
  m.headerVersion = 0x10000;
  m.major = o_.meVersion->major;
  m.minor = o_.meVersion->minor;
  m.hotfix = o_.meVersion->hotfix;
  m.build = o_.meVersion->build;
  std::memcpy(bytes.data() + ME_MANIFEST_OFFSET, &m, sizeof(m));
  return true;
}

bool RomBuilder::variableStore(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, NV_DATA_FILE_SYSTEM_GUID);
  VARIABLE_STORE_HEADER store{
      VARIABLE_STORE_GUID, r.size - fv.position(), VARIABLE_STORE_FORMATTED, VARIABLE_STORE_HEALTHY, 0, 0};
  std::memcpy(bytes.data() + fv.position(), &store, sizeof(store));
  return true;
}

bool RomBuilder::fvBackup(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  return fv.addFileWithDataAt(NVRAM_RECORD_BLOCK - r.offset, boardFileGuid(FILE_NVRAM_RECORDS), FV_FILETYPE_RAW,
                              nvramRecordBlock(o_), error_, Checksum::Fixed) ||
         fail(r);
}

bool RomBuilder::emptyVolume(const FLASH_REGION&, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  return true;
}

bool RomBuilder::igd(const FLASH_REGION&, std::span<uint8_t> bytes) {
  put32(bytes, 0, IGD_SIGNATURE);
  std::copy(o_.model.begin(), o_.model.end(), bytes.begin() + 4);
  return true;
}

bool RomBuilder::fvData(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  std::vector<uint8_t> microcode(0x800, 0xFF);  // no update loaded: the loader finds none
  return fv.addFileWithDataAt(MICROCODE_BASE - r.offset, boardFileGuid(FILE_MICROCODE), FV_FILETYPE_RAW, microcode,
                              error_) ||
         fail(r);
}

bool RomBuilder::usMain(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  return fv.addFile(boardFileGuid(FILE_BSA), FV_FILETYPE_RAW, bsaBlock(o_), error_, Checksum::Fixed) || fail(r);
}

// FV_FSP_T and FV_BB are one piece, the boot block, which is also copied lower.
bool RomBuilder::fvBb(const FLASH_REGION&, std::span<uint8_t> bytes) {
  return bootBlock({bytes.data() - FSP_T_SIZE, BOOT_BLOCK_SIZE}, 0);
}

bool RomBuilder::payloadVolume(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  auto payload = versionedPayload(o_, r.name, r.size / 8);
  return fv.addFile(boardFileGuid(FILE_VOLUME_PAYLOAD), FV_FILETYPE_RAW, payload, error_).has_value() || fail(r);
}

bool RomBuilder::fvMain(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  std::string info = o_.modelString + " " + o_.major + "." + o_.minor + " " + o_.date;
  std::vector<uint8_t> text(info.begin(), info.end());
  if (!fv.addFile(boardFileGuid(FILE_BUILD_INFO), FV_FILETYPE_RAW, text, error_)) return fail(r);
  if (!fv.addFile(boardFileGuid(FILE_VOLUME_PAYLOAD), FV_FILETYPE_RAW, versionedPayload(o_, r.name, 0x100000), error_))
    return fail(r);
  if (!o_.backupCopy) return true;
  // The copy of FV_FSP_T and FV_BB, built for running 0x4A0000 lower, is the data of one raw file.
  std::vector<uint8_t> copy(BOOT_BLOCK_SIZE, 0xFF);
  if (!bootBlock(copy, BACKUP_OFFSET)) return false;
  return fv.addFileWithDataAt(BACKUP_START - r.offset, boardFileGuid(FILE_BACKUP_BOOT_BLOCK), FV_FILETYPE_RAW, copy,
                              error_) ||
         fail(r);
}

bool RomBuilder::fspTVolume(std::span<uint8_t> bytes, uint32_t base) {
  const FLASH_REGION& r = *findRegion("FV_FSP_T");
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID, o_.fspExtHeader ? std::optional(nameOf(r)) : std::nullopt);
  FSP_INFO_HEADER info{};
  std::memcpy(info.signature, "FSPH", 4);
  info.headerLength = sizeof(info);
  info.specVersion = 0x22;
  info.headerRevision = 3;
  info.imageRevision = 1;
  std::memcpy(info.imageId, "BRDFSP_T", 8);
  info.imageSize = FSP_T_SIZE;
  info.imageBase = base;
  info.componentAttribute = FSP_COMPONENT_T;
  std::optional<uint32_t> infoAt;
  if (o_.fspHeader != FspHeader::Missing) {
    Guid name = FSP_HEADER_FILE_GUID;
    if (o_.fspHeader == FspHeader::Damaged) name.bytes[15] ^= 0xFF;
    infoAt = fv.addFile(name, FV_FILETYPE_FREEFORM, makeSection(SECTION_RAW, bytesOf(info)), error_);
    if (!infoAt) return fail(r);
  }
  uint32_t at = fv.nextDataOffset(MODULE_ALIGNMENT);
  std::vector<uint8_t> placed;
  if (!placeModule(fspModule_, base + at, placed, error_) ||
      !fv.addFileWithDataAt(at, boardFileGuid(FILE_FSP_T_CODE), FV_FILETYPE_RAW, placed, error_))
    return fail(r);
  if (infoAt) {
    // The entry offset is known once the code has its place; patch the header and reseal.
    info.tempRamInitEntryOffset = at + fspModule_.entry;
    std::memcpy(bytes.data() + *infoAt + SECTION_HEADER_SIZE, &info, sizeof(info));
    fv.resealFile(*infoAt - sizeof(FFS_FILE_HEADER));
  }
  return true;
}

// FV_FSP_T and FV_BB for running `shift` bytes below the top of the 4 GB space.
bool RomBuilder::bootBlock(std::span<uint8_t> bytes, uint32_t shift) {
  const FLASH_REGION& bbRegion = *findRegion("FV_BB");
  uint32_t fspBase = flashAddress(findRegion("FV_FSP_T")->offset) - shift;
  uint32_t bbBase = flashAddress(bbRegion.offset) - shift;
  if (!fspTVolume(bytes.first(FSP_T_SIZE), fspBase)) return false;

  auto bb = bytes.subspan(FSP_T_SIZE, FV_BB_SIZE);
  VolumeWriter fv(bb, FFS2_FILE_SYSTEM_GUID);
  // The identity marker names a file header, which is 8-aligned as the downward search needs.
  if (o_.identity == Identity::Present && !fv.addFile(IDENTITY_MARKER_GUID, FV_FILETYPE_RAW, identityBlock(o_), error_))
    return fail(bbRegion);
  uint32_t peiAt = fv.nextDataOffset(MODULE_ALIGNMENT);
  std::vector<uint8_t> placed;
  if (!placeModule(peiModule_, bbBase + peiAt, placed, error_) ||
      !fv.addFileWithDataAt(peiAt, boardFileGuid(FILE_PEI_CORE), FV_FILETYPE_RAW, placed, error_))
    return fail(bbRegion);
  uint32_t peiEntry = bbBase + peiAt + peiModule_.entry;

  // The volume top file: the boot block module right below the top 64 bytes, which hold the
  // pointers, the markers of the copy and the reset vector.
  uint32_t top = TOP_AREA - shift;
  uint32_t moduleSize = uint32_t(bootModule_.bytes.size());
  uint32_t window = BOOT_MODULE_WINDOW - shift;
  if (moduleSize > top - window)
    return error_ = "boot block module of " + std::to_string(moduleSize) + " bytes does not fit the " +
                    std::to_string(top - window) + " bytes below the reset vector",
           false;
  uint32_t moduleBase = (top - moduleSize) & ~(MODULE_ALIGNMENT - 1);
  if (!placeModule(bootModule_, moduleBase, placed, error_)) return fail(bbRegion);
  std::vector<uint8_t> vtf(size_t(0x100000000ull - shift - moduleBase), 0xFF);
  std::copy(placed.begin(), placed.end(), vtf.begin());
  auto topArea = std::span(vtf).last(0x40);
  if (shift && o_.dualMarker) {
    put32(topArea, DUAL_MARKER_LOW + shift - TOP_AREA, DUAL_MARKER_LOW_WORD);
    put32(topArea, DUAL_MARKER_HIGH + shift - TOP_AREA, DUAL_MARKER_HIGH_WORD);
  }
  put32(topArea, PEI_CORE_POINTER - TOP_AREA, peiEntry);
  resetVector(topArea.subspan(RESET_VECTOR - TOP_AREA, 16), moduleBase + bootModule_.entry + shift);
  put32(topArea, BFV_POINTER - TOP_AREA, bbBase);
  return fv.addTopFile(VOLUME_TOP_FILE_GUID, FV_FILETYPE_RAW, vtf, error_) || fail(bbRegion);
}

bool RomBuilder::region(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  using Content = bool (RomBuilder::*)(const FLASH_REGION&, std::span<uint8_t>);
  static constexpr struct {
    const char* name;
    Content build;
  } CONTENTS[] = {
      {"ME", &RomBuilder::meRegion},
      {"NVRAM", &RomBuilder::variableStore},
      {"NVRAM_BACKUP", &RomBuilder::variableStore},
      {"FV_BACKUP", &RomBuilder::fvBackup},
      {"FV_EVENT_LOG", &RomBuilder::emptyVolume},
      {"IGD", &RomBuilder::igd},
      {"FV_DATA", &RomBuilder::fvData},
      {"FV_US_MAIN", &RomBuilder::usMain},
      {"FV_MAIN", &RomBuilder::fvMain},
      {"FV_US_MR_ROM", &RomBuilder::payloadVolume},
      {"FV_BB_AFTER_MEMORY_WRAPPER", &RomBuilder::payloadVolume},
      {"FV_FSP_S", &RomBuilder::payloadVolume},
      {"FV_FSP_M", &RomBuilder::payloadVolume},
      {"FV_FSP_T", &RomBuilder::builtWithFvBb},
      {"FV_BB", &RomBuilder::fvBb},
  };
  static_assert(std::size(CONTENTS) == REGION_TABLE.size());
  for (const auto& c : CONTENTS)
    if (std::string_view(c.name) == r.name) return (this->*c.build)(r, bytes);
  return error_ = std::string("no contents for region ") + r.name, false;
}

bool RomBuilder::build(std::vector<uint8_t>& rom) {
  if (!checkOptions(o_, error_) || !loadModules()) return false;
  for (const std::string& name : o_.erasedSignatures) {
    const FLASH_REGION* r = findRegion(name);
    if (!r || r->kind == RegionKind::Raw || r->kind == RegionKind::MeFirmware)
      return error_ = "no firmware volume region named \"" + name + "\"", false;
  }
  rom.assign(ROM_SIZE, 0xFF);
  for (const auto& r : REGION_TABLE)
    if (!region(r, std::span(rom).subspan(r.offset, r.size))) return false;
  // As the update flow leaves a volume that was cut short: the header stays, the signature is gone.
  for (const std::string& name : o_.erasedSignatures) put32(rom, findRegion(name)->offset + 40, 0xFFFFFFFF);
  return true;
}

}  // namespace

std::vector<uint8_t> testPayload(uint8_t postCode, uint8_t exitCode) {
  return {0xB0, postCode,        // mov al, postCode
          0xE6, 0x80,            // out 0x80, al
          0xB0, exitCode,        // mov al, exitCode
          0xE6, TEST_EXIT_PORT,  // out 0xF4, al
          0xFA,                  // cli
          0xF4,                  // hlt
          0xEB, 0xFD};           // jmp back to hlt
}

bool buildRom(const RomOptions& options, std::vector<uint8_t>& rom, std::string& error) {
  std::vector<uint8_t> built;
  if (!RomBuilder(options, error).build(built)) return false;
  rom = std::move(built);
  return true;
}

bool buildCapsule(std::span<const uint8_t> rom, const CapsuleOptions& options, std::vector<uint8_t>& capsule,
                  std::string& error) {
  if (rom.size() != ROM_SIZE)
    return error = "a ROM image has " + std::to_string(ROM_SIZE) + " bytes, this one " + std::to_string(rom.size()),
           false;
  // The header's fields as the options say, the rest of its 4 KB zero, the image behind it.
  formats::CAPSULE_HEADER h{};
  std::memcpy(h.capsuleGuid, options.guid.bytes.data(), sizeof h.capsuleGuid);
  h.headerSize = options.headerSize;
  h.flags = CAPSULE_FLAGS;
  h.capsuleImageSize = options.imageSize;
  h.romImageOffset = uint16_t(CAPSULE_HEADER_SIZE);
  capsule.assign(CAPSULE_HEADER_SIZE, 0);
  formats::WriteCapsuleHeader(capsule.data(), h);
  capsule.insert(capsule.end(), rom.begin(), rom.end());
  return !options.key || capsule_signing::signCapsule(*options.key, capsule, error, options.lowestSupported);
}

}  // namespace romtool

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
// The struct is copied to flash as raw bytes, so its size is part of the stored format.
static_assert(sizeof(VARIABLE_STORE_HEADER) == 28);
#pragma pack(pop)
constexpr uint8_t VARIABLE_STORE_FORMATTED = 0x5A, VARIABLE_STORE_HEALTHY = 0xFE;

constexpr uint32_t MODULE_ALIGNMENT = 16;
constexpr uint32_t FSP_T_SIZE = 0x10000;
constexpr uint32_t FV_BB_SIZE = 0x100000;
constexpr uint32_t BOOT_BLOCK_SIZE = FSP_T_SIZE + FV_BB_SIZE;
constexpr uint32_t IGD_SIGNATURE = Fourcc("$VBT");

void Put32(std::span<uint8_t> at, uint32_t offset, uint32_t v) { std::memcpy(at.data() + offset, &v, 4); }

template <typename T>
std::span<const uint8_t> BytesOf(const T& v) {
  return {reinterpret_cast<const uint8_t*>(&v), sizeof(T)};
}

// Copies text into a fixed field; the caller has checked that it fits.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Content that changes with the firmware version, so that a newer image differs from the
// current one in every volume it carries.
std::vector<uint8_t> VersionedPayload(const RomOptions& o, const char* what, uint32_t size) {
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

bool IsDigits(const std::string& s, size_t from, size_t count) {
  return std::all_of(s.begin() + from, s.begin() + from + count, [](char c) { return c >= '0' && c <= '9'; });
}

bool CheckOptions(const RomOptions& o, std::string& error) {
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
  if (o.major.size() != 2 || !IsDigits(o.major, 0, 2) || o.minor.size() != 2 || !IsDigits(o.minor, 0, 2))
    return error = "versions are two digits each", false;
  if (o.date.size() != 10 || o.date[2] != '/' || o.date[5] != '/' || !IsDigits(o.date, 0, 2) ||
      !IsDigits(o.date, 3, 2) || !IsDigits(o.date, 6, 4))
    return error = "date must read MM/DD/YYYY", false;
  if (o.serial.size() > o.bsaLength) return error = "serial number is longer than the BSA_ data", false;
  return true;
}

std::vector<uint8_t> IdentityBlock(const RomOptions& o) {
  IDENTITY_BLOCK b{};
  std::memcpy(b.signature, IDENTITY_SIGNATURE, sizeof(b.signature));
  b.blockRevision = 1;
  b.level = o.level;
  b.hardwareCompatibleVersion = board_identity::HARDWARE_COMPATIBLE_VERSION;
  SetText(b.modelName, o.model);
  SetText(b.customer, o.customer);
  std::memcpy(b.projectTag, o.projectTag.data(), sizeof(b.projectTag));
  std::memcpy(b.majorVersion, o.major.data(), 2);
  std::memcpy(b.minorVersion, o.minor.data(), 2);
  std::memcpy(b.date, o.date.data(), sizeof(b.date));
  SetText(b.modelString, o.modelString);
  auto bytes = BytesOf(b);
  return {bytes.begin(), bytes.end()};
}

// The NVRAM record block: the board's serial, a fan curve (a length that needs padding) and the
// image's SICF record, as the formats' writer lays them out; empty when they do not fit.
std::vector<uint8_t> NvramRecordBlock(const RomOptions& o) {
  std::vector<uint8_t> block(NVRAM_RECORD_BLOCK_SIZE);
  board_identity::begin_nvram_block(block.data(), NVRAM_RECORD_BLOCK_SIZE);
  uint32_t at = board_identity::NVRAM_BLOCK_HEADER;
  auto record = [&](uint32_t tag, std::span<const uint8_t> data) {
    if (at)
      at = board_identity::append_nvram_record(block.data(), NVRAM_RECORD_BLOCK_SIZE, at, tag, data.data(),
                                               uint32_t(data.size()));
  };
  record(Fourcc("BRDS"), {reinterpret_cast<const uint8_t*>(o.serial.data()), o.serial.size()});
  const uint8_t fanCurve[6] = {30, 40, 55, 70, 85, 100};
  record(Fourcc("FANC"), fanCurve);
  if (o.sicfRecord) record(NVRAM_RECORD_SICF, VersionedPayload(o, "SICF", 24));
  if (!at) return {};
  board_identity::end_nvram_block(block.data(), at);
  return block;
}

std::vector<uint8_t> BsaBlockBytes(const RomOptions& o) {
  std::vector<uint8_t> b(8 + o.bsaLength);
  board_identity::write_bsa(b.data(), o.bsaLength, reinterpret_cast<const uint8_t*>(o.serial.data()),
                            uint32_t(o.serial.size()));
  return b;
}

// 2-byte nops, a near jump to the boot block module's entry in the top segment; the bytes are the
// same in the backup copy because the jump is relative and the copy keeps the low 16 bits.
void ResetVector(std::span<uint8_t> top16, uint32_t entry) {
  uint16_t rel = uint16_t(entry - (RESET_VECTOR + 5));
  const uint8_t code[5] = {0x90, 0x90, 0xE9, uint8_t(rel), uint8_t(rel >> 8)};
  std::copy(code, code + 5, top16.begin());
}

// xor eax, eax; mov ecx, base; mov edx, end; ret: success with a fixed temporary RAM range.
std::vector<uint8_t> TempRamInitStub() {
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
  bool Build(std::vector<uint8_t>& rom);

 private:
  bool LoadModules();
  bool Region(const FLASH_REGION& r, std::span<uint8_t> bytes);
  // What each region holds; one function per row of the contents table.
  bool MeRegion(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool VariableStore(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool FvBackup(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool EmptyVolume(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool Igd(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool FvData(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool UsMain(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool FvMain(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool PayloadVolume(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool BuiltWithFvBb(const FLASH_REGION&, std::span<uint8_t>) { return true; }
  bool FvBb(const FLASH_REGION& r, std::span<uint8_t> bytes);
  bool BootBlock(std::span<uint8_t> bytes, uint32_t shift);
  bool FspTVolume(std::span<uint8_t> bytes, uint32_t base);
  bool Fail(const FLASH_REGION& r) { return error_ = std::string(r.name) + ": " + error_, false; }
  Guid NameOf(const FLASH_REGION& r) const { return VolumeNameGuid(uint8_t(&r - REGION_TABLE.data())); }

  const RomOptions& o_;
  std::string& error_;
  Module bootModule_, fspModule_, peiModule_;
};

bool RomBuilder::LoadModules() {
  struct Input {
    const char* what;
    const std::vector<uint8_t>& file;
    Module& module;
    std::vector<uint8_t> builtIn;
  };
  Input inputs[] = {
      {"boot block module", o_.bootBlock, bootModule_, TestPayload(o_.testPostCode, o_.testExitCode)},
      {"FSP-T module", o_.fspT, fspModule_, TempRamInitStub()},
      {"PEI core module", o_.peiCore, peiModule_, TestPayload(TEST_PEI_POST_CODE, o_.testExitCode)},
  };
  for (auto& in : inputs) {
    if (in.file.empty()) {
      in.module = {in.builtIn, 0, false};
    } else if (!LoadModule(in.file, in.module, error_)) {
      error_ = std::string(in.what) + ": " + error_;
      return false;
    }
  }
  return true;
}

bool RomBuilder::MeRegion(const FLASH_REGION&, std::span<uint8_t> bytes) {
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

bool RomBuilder::VariableStore(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, NV_DATA_FILE_SYSTEM_GUID);
  VARIABLE_STORE_HEADER store{
      VARIABLE_STORE_GUID, r.size - fv.Position(), VARIABLE_STORE_FORMATTED, VARIABLE_STORE_HEALTHY, 0, 0};
  std::memcpy(bytes.data() + fv.Position(), &store, sizeof(store));
  return true;
}

bool RomBuilder::FvBackup(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  std::vector<uint8_t> records = NvramRecordBlock(o_);
  // The serial is a record of the block too.
  if (records.empty()) return error_ = "serial number does not fit the NVRAM record block", Fail(r);
  return fv.AddFileWithDataAt(NVRAM_RECORD_BLOCK - r.offset, BoardFileGuid(FILE_NVRAM_RECORDS), FV_FILETYPE_RAW,
                              records, error_, Checksum::Fixed) ||
         Fail(r);
}

bool RomBuilder::EmptyVolume(const FLASH_REGION&, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  return true;
}

bool RomBuilder::Igd(const FLASH_REGION&, std::span<uint8_t> bytes) {
  Put32(bytes, 0, IGD_SIGNATURE);
  std::copy(o_.model.begin(), o_.model.end(), bytes.begin() + 4);
  return true;
}

bool RomBuilder::FvData(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  std::vector<uint8_t> microcode(0x800, 0xFF);  // no update loaded: the loader finds none
  return fv.AddFileWithDataAt(MICROCODE_BASE - r.offset, BoardFileGuid(FILE_MICROCODE), FV_FILETYPE_RAW, microcode,
                              error_) ||
         Fail(r);
}

bool RomBuilder::UsMain(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  return fv.AddFile(BoardFileGuid(FILE_BSA), FV_FILETYPE_RAW, BsaBlockBytes(o_), error_, Checksum::Fixed) || Fail(r);
}

// FV_FSP_T and FV_BB are one piece, the boot block, which is also copied lower.
bool RomBuilder::FvBb(const FLASH_REGION&, std::span<uint8_t> bytes) {
  return BootBlock({bytes.data() - FSP_T_SIZE, BOOT_BLOCK_SIZE}, 0);
}

bool RomBuilder::PayloadVolume(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  auto payload = VersionedPayload(o_, r.name, r.size / 8);
  return fv.AddFile(BoardFileGuid(FILE_VOLUME_PAYLOAD), FV_FILETYPE_RAW, payload, error_).has_value() || Fail(r);
}

bool RomBuilder::FvMain(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID);
  std::string info = o_.modelString + " " + o_.major + "." + o_.minor + " " + o_.date;
  std::vector<uint8_t> text(info.begin(), info.end());
  if (!fv.AddFile(BoardFileGuid(FILE_BUILD_INFO), FV_FILETYPE_RAW, text, error_)) return Fail(r);
  if (!fv.AddFile(BoardFileGuid(FILE_VOLUME_PAYLOAD), FV_FILETYPE_RAW, VersionedPayload(o_, r.name, 0x100000), error_))
    return Fail(r);
  if (!o_.backupCopy) return true;
  // The copy of FV_FSP_T and FV_BB, built for running 0x4A0000 lower, is the data of one raw file.
  std::vector<uint8_t> copy(BOOT_BLOCK_SIZE, 0xFF);
  if (!BootBlock(copy, BACKUP_OFFSET)) return false;
  return fv.AddFileWithDataAt(BACKUP_START - r.offset, BoardFileGuid(FILE_BACKUP_BOOT_BLOCK), FV_FILETYPE_RAW, copy,
                              error_) ||
         Fail(r);
}

bool RomBuilder::FspTVolume(std::span<uint8_t> bytes, uint32_t base) {
  const FLASH_REGION& r = *FindRegion("FV_FSP_T");
  VolumeWriter fv(bytes, FFS2_FILE_SYSTEM_GUID, o_.fspExtHeader ? std::optional(NameOf(r)) : std::nullopt);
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
    infoAt = fv.AddFile(name, FV_FILETYPE_FREEFORM, MakeSection(SECTION_RAW, BytesOf(info)), error_);
    if (!infoAt) return Fail(r);
  }
  uint32_t at = fv.NextDataOffset(MODULE_ALIGNMENT);
  std::vector<uint8_t> placed;
  if (!PlaceModule(fspModule_, base + at, placed, error_) ||
      !fv.AddFileWithDataAt(at, BoardFileGuid(FILE_FSP_T_CODE), FV_FILETYPE_RAW, placed, error_))
    return Fail(r);
  if (infoAt) {
    // The entry offset is known once the code has its place; patch the header and reseal.
    info.tempRamInitEntryOffset = at + fspModule_.entry;
    std::memcpy(bytes.data() + *infoAt + SECTION_HEADER_SIZE, &info, sizeof(info));
    fv.ResealFile(*infoAt - sizeof(FFS_FILE_HEADER));
  }
  return true;
}

// FV_FSP_T and FV_BB for running `shift` bytes below the top of the 4 GB space.
bool RomBuilder::BootBlock(std::span<uint8_t> bytes, uint32_t shift) {
  const FLASH_REGION& bbRegion = *FindRegion("FV_BB");
  uint32_t fspBase = FlashAddress(FindRegion("FV_FSP_T")->offset) - shift;
  uint32_t bbBase = FlashAddress(bbRegion.offset) - shift;
  if (!FspTVolume(bytes.first(FSP_T_SIZE), fspBase)) return false;

  auto bb = bytes.subspan(FSP_T_SIZE, FV_BB_SIZE);
  VolumeWriter fv(bb, FFS2_FILE_SYSTEM_GUID);
  // The identity marker names a file header, which is 8-aligned as the downward search needs.
  if (o_.identity == Identity::Present && !fv.AddFile(IDENTITY_MARKER_GUID, FV_FILETYPE_RAW, IdentityBlock(o_), error_))
    return Fail(bbRegion);
  uint32_t peiAt = fv.NextDataOffset(MODULE_ALIGNMENT);
  std::vector<uint8_t> placed;
  if (!PlaceModule(peiModule_, bbBase + peiAt, placed, error_) ||
      !fv.AddFileWithDataAt(peiAt, BoardFileGuid(FILE_PEI_CORE), FV_FILETYPE_RAW, placed, error_))
    return Fail(bbRegion);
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
  if (!PlaceModule(bootModule_, moduleBase, placed, error_)) return Fail(bbRegion);
  std::vector<uint8_t> vtf(size_t(0x100000000ull - shift - moduleBase), 0xFF);
  std::copy(placed.begin(), placed.end(), vtf.begin());
  auto topArea = std::span(vtf).last(0x40);
  if (shift && o_.dualMarker) {
    Put32(topArea, DUAL_MARKER_LOW + shift - TOP_AREA, DUAL_MARKER_LOW_WORD);
    Put32(topArea, DUAL_MARKER_HIGH + shift - TOP_AREA, DUAL_MARKER_HIGH_WORD);
  }
  Put32(topArea, PEI_CORE_POINTER - TOP_AREA, peiEntry);
  ResetVector(topArea.subspan(RESET_VECTOR - TOP_AREA, 16), moduleBase + bootModule_.entry + shift);
  Put32(topArea, BFV_POINTER - TOP_AREA, bbBase);
  return fv.AddTopFile(VOLUME_TOP_FILE_GUID, FV_FILETYPE_RAW, vtf, error_) || Fail(bbRegion);
}

bool RomBuilder::Region(const FLASH_REGION& r, std::span<uint8_t> bytes) {
  using Content = bool (RomBuilder::*)(const FLASH_REGION&, std::span<uint8_t>);
  static constexpr struct {
    const char* name;
    Content build;
  } CONTENTS[] = {
      {"ME", &RomBuilder::MeRegion},
      {"NVRAM", &RomBuilder::VariableStore},
      {"NVRAM_BACKUP", &RomBuilder::VariableStore},
      {"FV_BACKUP", &RomBuilder::FvBackup},
      {"FV_EVENT_LOG", &RomBuilder::EmptyVolume},
      {"IGD", &RomBuilder::Igd},
      {"FV_DATA", &RomBuilder::FvData},
      {"FV_US_MAIN", &RomBuilder::UsMain},
      {"FV_MAIN", &RomBuilder::FvMain},
      {"FV_US_MR_ROM", &RomBuilder::PayloadVolume},
      {"FV_BB_AFTER_MEMORY_WRAPPER", &RomBuilder::PayloadVolume},
      {"FV_FSP_S", &RomBuilder::PayloadVolume},
      {"FV_FSP_M", &RomBuilder::PayloadVolume},
      {"FV_FSP_T", &RomBuilder::BuiltWithFvBb},
      {"FV_BB", &RomBuilder::FvBb},
  };
  static_assert(std::size(CONTENTS) == REGION_TABLE.size());
  for (const auto& c : CONTENTS)
    if (std::string_view(c.name) == r.name) return (this->*c.build)(r, bytes);
  return error_ = std::string("no contents for region ") + r.name, false;
}

bool RomBuilder::Build(std::vector<uint8_t>& rom) {
  if (!CheckOptions(o_, error_) || !LoadModules()) return false;
  for (const std::string& name : o_.erasedSignatures) {
    const FLASH_REGION* r = FindRegion(name);
    if (!r || r->kind == RegionKind::Raw || r->kind == RegionKind::MeFirmware)
      return error_ = "no firmware volume region named \"" + name + "\"", false;
  }
  rom.assign(ROM_SIZE, 0xFF);
  for (const auto& r : REGION_TABLE)
    if (!Region(r, std::span(rom).subspan(r.offset, r.size))) return false;
  // As the update flow leaves a volume that was cut short: the header stays, the signature is gone.
  for (const std::string& name : o_.erasedSignatures) Put32(rom, FindRegion(name)->offset + 40, 0xFFFFFFFF);
  return true;
}

}  // namespace

std::vector<uint8_t> TestPayload(uint8_t postCode, uint8_t exitCode) {
  return {0xB0, postCode,        // mov al, postCode
          0xE6, 0x80,            // out 0x80, al
          0xB0, exitCode,        // mov al, exitCode
          0xE6, TEST_EXIT_PORT,  // out 0xF4, al
          0xFA,                  // cli
          0xF4,                  // hlt
          0xEB, 0xFD};           // jmp back to hlt
}

bool BuildRom(const RomOptions& options, std::vector<uint8_t>& rom, std::string& error) {
  std::vector<uint8_t> built;
  if (!RomBuilder(options, error).Build(built)) return false;
  rom = std::move(built);
  return true;
}

bool BuildCapsule(std::span<const uint8_t> rom, const CapsuleOptions& options, std::vector<uint8_t>& capsule,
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

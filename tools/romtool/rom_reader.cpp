#include "rom_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware_volume.h"
#include "formats/board_data.h"
#include "formats/identity_scan.h"

namespace romtool {

uint32_t Read32(std::span<const uint8_t> b, uint32_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

std::optional<uint32_t> FindBytes(std::span<const uint8_t> data, std::string_view needle, uint32_t from) {
  if (from > data.size()) return std::nullopt;
  auto it = std::search(data.begin() + from, data.end(), needle.begin(), needle.end());
  if (it == data.end()) return std::nullopt;
  return uint32_t(it - data.begin());
}

std::optional<uint32_t> FindIdentityBlock(std::span<const uint8_t> flash) {
  formats::IdentityPlace place = formats::FindIdentityBlock(flash.data(), uint32_t(flash.size()));
  return place.found() ? std::optional<uint32_t>(place.offset) : std::nullopt;
}

std::vector<NvramRecord> NvramRecords(std::span<const uint8_t> rom) {
  std::vector<NvramRecord> records;
  auto block = rom.subspan(NVRAM_RECORD_BLOCK, NVRAM_RECORD_BLOCK_SIZE);
  for (uint32_t at = board_identity::NVRAM_BLOCK_HEADER, size;
       (size = board_identity::nvram_record_size(block.data(), at)); at += size)
    records.push_back({at, Read32(block, at), Read32(block, at + 4)});
  return records;
}

std::optional<BsaBlock> FindBsa(std::span<const uint8_t> rom) {
  const FLASH_REGION& r = *FindRegion("FV_US_MAIN");
  auto at = FindBytes(rom.subspan(r.offset, r.size), BSA_MARKER);
  if (!at || *at + 8 > r.size) return std::nullopt;
  return BsaBlock{r.offset + *at, Read32(rom, r.offset + *at + 4)};
}

std::optional<MeVersion> ReadMeVersion(std::span<const uint8_t> rom) {
  auto at = FindBytes(rom.first(ME_MANIFEST_SEARCH), ME_MANIFEST_MARKER);
  if (!at || *at + sizeof(ME_MANIFEST) > rom.size()) return std::nullopt;
  ME_MANIFEST m;
  std::memcpy(&m, rom.data() + *at, sizeof(m));
  return MeVersion{m.major, m.minor, m.hotfix, m.build};
}

std::optional<uint32_t> BackupEntry(std::span<const uint8_t> rom) {
  if (ReadAddress(rom, DUAL_MARKER_LOW) != DUAL_MARKER_LOW_WORD ||
      ReadAddress(rom, DUAL_MARKER_HIGH) != DUAL_MARKER_HIGH_WORD)
    return std::nullopt;
  const uint8_t* p = rom.data() + (DUAL_MARKER_SCAN - FLASH_BASE);
  while (std::memcmp(p, "$DUA", 4) != 0)
    if (p-- == rom.data()) return std::nullopt;
  // The marker words above the start end the upward scan at the latest.
  while (std::memcmp(p, "LBB$", 4) != 0) p++;
  return FlashAddress(uint32_t(p - rom.data())) + 16;
}

bool RomOf(std::span<const uint8_t> file, std::span<const uint8_t>& rom, std::string& error) {
  if (file.size() == ROM_SIZE) {
    rom = file;
    return true;
  }
  formats::CapsuleHeaderView header;
  if (formats::ReadCapsuleHeader(file.data(), file.size(), header) == formats::CapsuleProblem::TOO_SHORT)
    return error = "file too short for a ROM image or a capsule", false;
  // Whatever else the header says, its ROM image is shown when it lies inside the file.
  if (!header.romInside)
    return error = "neither a 16 MB ROM image nor a capsule carrying one (" + std::to_string(file.size()) + " bytes)",
           false;
  rom = file.subspan(header.fields.romImageOffset, ROM_SIZE);
  return true;
}

std::string GuidText(const Guid& g) {
  const auto& b = g.bytes;
  char s[40];
  std::snprintf(s, sizeof(s), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Read32(b, 0), b[4] | b[5] << 8,
                b[6] | b[7] << 8, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return s;
}

namespace {

struct Text {
  std::string out;
  template <typename... A>
  void Line(const char* format, A... args) {
    if constexpr (sizeof...(A) == 0) {
      out += format;
    } else {
      char buf[256];
      std::snprintf(buf, sizeof(buf), format, args...);
      out += buf;
    }
    out += '\n';
  }
};

std::string FixedText(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

std::string TagText(uint32_t tag) {
  std::string t;
  for (int i = 0; i < 4; i++) {
    char c = char(tag >> (8 * i));
    t += (c >= ' ' && c < 0x7F) ? c : '.';
  }
  return t;
}

void CapsuleReport(Text& t, std::span<const uint8_t> file) {
  if (file.size() == ROM_SIZE) return;
  formats::CapsuleHeaderView header;
  (void)formats::ReadCapsuleHeader(file.data(), file.size(), header);
  const formats::CAPSULE_HEADER& h = header.fields;
  Guid guid = GuidOfBytes(h.capsuleGuid);
  t.Line("capsule: %zu bytes", file.size());
  t.Line("  guid        %s%s", GuidText(guid).c_str(), guid == CAPSULE_GUID ? "" : " (not the board's)");
  t.Line("  header size 0x%X%s", h.headerSize, h.headerSize == CAPSULE_HEADER_SIZE ? "" : " (the board takes 0x1000)");
  t.Line("  flags       0x%08X", h.flags);
  t.Line("  image size  0x%X%s", h.capsuleImageSize,
         h.capsuleImageSize == CAPSULE_IMAGE_SIZE ? "" : " (the board takes 0x1001000)");
  t.Line("  rom offset  0x%X", h.romImageOffset);
  capsule_signing::CAPSULE_SIGNATURE sig;
  std::memcpy(&sig, file.data() + capsule_signing::SIGNATURE_OFFSET, sizeof sig);
  if (std::memcmp(sig.marker, capsule_signing::SIGNATURE_MARKER, sizeof sig.marker) != 0)
    t.Line("  signature   none");
  else if (sig.scheme != capsule_signing::SCHEME_ED25519_BLOCK_SHA256)
    t.Line("  signature   scheme %u (not known)", sig.scheme);
  else if (!sig.lowestSupported)
    t.Line("  signature   Ed25519, key id %s", capsule_signing::hexText(sig.keyId).c_str());
  else
    t.Line("  signature   Ed25519, key id %s, lowest supported version %02u.%02u",
           capsule_signing::hexText(sig.keyId).c_str(), sig.lowestSupported / 100, sig.lowestSupported % 100);
}

const char* KindText(RegionKind k) {
  switch (k) {
    case RegionKind::MeFirmware: return "ME firmware";
    case RegionKind::VariableStore: return "variable store volume";
    case RegionKind::Volume: return "firmware volume";
    case RegionKind::Raw: return "raw data";
  }
  return "?";
}

void VolumeReport(Text& t, std::span<const uint8_t> rom, uint32_t base) {
  VolumeInfo v = ReadVolume(rom.subspan(base));
  if (!v.signature) {
    t.Line("    no firmware volume signature");
    return;
  }
  t.Line("    volume: length 0x%llX, header 0x%X%s, checksum %s, file system %s", (unsigned long long)v.length,
         v.headerLength, v.extHeaderOffset ? " + extension header" : "", v.headerChecksumOk ? "ok" : "BAD",
         GuidText(v.fileSystem).c_str());
  for (const FileInfo& f : v.files) {
    bool ok = f.headerChecksumOk && f.dataChecksumOk && f.stateOk;
    t.Line("    file 0x%06X size 0x%06X type 0x%02X %s%s", base + f.offset, f.size, f.type, GuidText(f.name).c_str(),
           ok ? "" : " CHECKSUM OR STATE BAD");
  }
  if (!v.problem.empty()) t.Line("    problem: %s", v.problem.c_str());
  if (!v.freeSpaceErased) t.Line("    problem: data in the free space");
}

void IdentityReport(Text& t, std::span<const uint8_t> rom) {
  formats::IdentityPlace at = formats::FindIdentityBlock(rom.data(), uint32_t(rom.size()));
  if (!at.found()) {
    t.Line("identity: not found: %s", formats::IdentityScanText(at.result));
    return;
  }
  IDENTITY_BLOCK b;
  std::memcpy(&b, rom.data() + at.offset, sizeof(b));
  t.Line("identity: at 0x%06X", at.offset);
  t.Line("  level %u, model \"%s\", customer \"%s\", project \"%s\"", b.level,
         FixedText(b.modelName, sizeof(b.modelName)).c_str(), FixedText(b.customer, sizeof(b.customer)).c_str(),
         std::string(b.projectTag, 5).c_str());
  t.Line("  version %s.%s, date %s, display name \"%s\"", std::string(b.majorVersion, 2).c_str(),
         std::string(b.minorVersion, 2).c_str(), std::string(b.date, 10).c_str(),
         FixedText(b.modelString, sizeof(b.modelString)).c_str());
}

void BoardDataReport(Text& t, std::span<const uint8_t> rom) {
  if (auto bsa = FindBsa(rom))
    t.Line("BSA_: at 0x%06X, length 0x%X", bsa->offset, bsa->length);
  else
    t.Line("BSA_: not found");
  std::string records;
  for (const NvramRecord& r : NvramRecords(rom)) records += " " + TagText(r.tag) + "(" + std::to_string(r.length) + ")";
  t.Line("NVRAM records at 0x%06X:%s", NVRAM_RECORD_BLOCK, records.empty() ? " none" : records.c_str());
  if (auto me = ReadMeVersion(rom))
    t.Line("ME version: %u.%u.%u.%u", me->major, me->minor, me->hotfix, me->build);
  else
    t.Line("ME version: no manifest");
}

void FspReport(Text& t, std::span<const uint8_t> rom, uint32_t volume, const char* which) {
  VolumeInfo v = ReadVolume(rom.subspan(volume, 0x10000));
  if (!v.signature) {
    t.Line("  %s FSP-T: no volume at 0x%06X", which, volume);
    return;
  }
  uint64_t at = uint64_t(volume) + v.bodyOffset;
  Guid g{};
  if (at + 28 + sizeof(FSP_INFO_HEADER) <= rom.size()) std::memcpy(g.bytes.data(), rom.data() + at, 16);
  if (g != FSP_HEADER_FILE_GUID || rom[at + 24 + 3] != SECTION_RAW) {
    t.Line("  %s FSP-T: no FSP header file first in the volume", which);
    return;
  }
  FSP_INFO_HEADER info;
  std::memcpy(&info, rom.data() + at + 28, sizeof(info));
  t.Line("  %s FSP-T: image base 0x%08X, TempRamInit at 0x%08X", which, info.imageBase,
         info.imageBase + info.tempRamInitEntryOffset);
}

void BootReport(Text& t, std::span<const uint8_t> rom) {
  t.Line("boot block:");
  FspReport(t, rom, FindRegion("FV_FSP_T")->offset, "primary");
  const uint8_t* rv = rom.data() + (RESET_VECTOR - FLASH_BASE);
  t.Line("  reset vector: %02X %02X %02X %02X %02X", rv[0], rv[1], rv[2], rv[3], rv[4]);
  const FLASH_REGION& bb = *FindRegion("FV_BB");
  VolumeInfo v = ReadVolume(rom.subspan(bb.offset, bb.size));
  if (!v.files.empty() && v.files.back().name == VOLUME_TOP_FILE_GUID && rv[2] == 0xE9) {
    t.Line("  boot block module from 0x%08X, entered at 0x%08X", FlashAddress(bb.offset + v.files.back().offset + 24),
           0xFFFF0000 + uint16_t(0xFFF5 + (rv[3] | rv[4] << 8)));
  }
  t.Line("  PEI core 0x%08X, boot firmware volume 0x%08X", ReadAddress(rom, PEI_CORE_POINTER),
         ReadAddress(rom, BFV_POINTER));
  VolumeInfo backup = ReadVolume(rom.subspan(BACKUP_START + 0x10000, 0x100000));
  if (!backup.signature) {
    t.Line("  backup copy: none");
    return;
  }
  bool marker = ReadAddress(rom, DUAL_MARKER_LOW) == DUAL_MARKER_LOW_WORD &&
                ReadAddress(rom, DUAL_MARKER_HIGH) == DUAL_MARKER_HIGH_WORD;
  t.Line("  backup copy: at 0x%06X, dual-boot-block marker %s", BACKUP_START, marker ? "present" : "absent");
  if (auto entry = BackupEntry(rom))
    t.Line("  marker scan enters the copy at 0x%08X", *entry);
  else if (marker)
    t.Line("  marker scan finds no \"$DUA\" below 0x%08X", DUAL_MARKER_SCAN);
  FspReport(t, rom, BACKUP_START, "backup");
  t.Line("  backup PEI core 0x%08X, boot firmware volume 0x%08X", ReadAddress(rom, PEI_CORE_POINTER - BACKUP_OFFSET),
         ReadAddress(rom, BFV_POINTER - BACKUP_OFFSET));
}

}  // namespace

std::string Inspect(std::span<const uint8_t> file) {
  Text t;
  std::span<const uint8_t> rom;
  std::string error;
  if (!RomOf(file, rom, error)) return error + "\n";
  CapsuleReport(t, file);
  t.Line("regions:");
  for (const auto& r : REGION_TABLE) {
    t.Line("  0x%06X 0x%06X %-27s %s", r.offset, r.size, r.name, KindText(r.kind));
    if (r.kind == RegionKind::Volume || r.kind == RegionKind::VariableStore) VolumeReport(t, rom, r.offset);
  }
  IdentityReport(t, rom);
  BoardDataReport(t, rom);
  BootReport(t, rom);
  return t.out;
}

}  // namespace romtool

// The ROM image read back the way the firmware, the update library and the boot block read it.
#include "rom_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "firmware_volume.h"
#include "module_image.h"
#include "rom_reader.h"

using namespace romtool;

namespace {

std::vector<uint8_t> Build(const RomOptions& o = {}) {
  std::vector<uint8_t> rom;
  std::string error;
  EXPECT_TRUE(BuildRom(o, rom, error)) << error;
  return rom;
}

const std::vector<uint8_t>& DefaultRom() {
  static const std::vector<uint8_t> rom = Build();
  return rom;
}

RomOptions With(const std::function<void(RomOptions&)>& change) {
  RomOptions o;
  change(o);
  return o;
}

uint32_t U32(std::span<const uint8_t> b, uint32_t at) { return Read32(b, at); }
uint16_t U16(std::span<const uint8_t> b, uint32_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

IDENTITY_BLOCK IdentityOf(std::span<const uint8_t> rom) {
  IDENTITY_BLOCK b{};
  auto at = FindIdentityBlock(rom);
  EXPECT_TRUE(at.has_value());
  if (at) std::memcpy(&b, rom.data() + *at, sizeof(b));
  return b;
}

// Every region the update flow's layout check reads must carry its volume signature.
bool LayoutIntact(std::span<const uint8_t> rom) {
  for (const char* name : {"NVRAM", "FV_US_MAIN", "FV_MAIN", "FV_BB", "FV_BB_AFTER_MEMORY"}) {
    const FLASH_REGION* r = FindRegion(name);
    if (r && U32(rom, r->offset + 40) != FV_SIGNATURE) return false;
  }
  return true;
}

// The boot block's way to the first file: past the header, or past the extension header and
// 8-aligned.
uint32_t FirstFileOffset(std::span<const uint8_t> rom, uint32_t volume) {
  uint16_t ext = U16(rom, volume + 0x34);
  if (ext == 0) return volume + U16(rom, volume + 0x30);
  return (volume + ext + U32(rom, volume + ext + 0x10) + 7) & ~7u;
}

void ExpectVolumeValid(std::span<const uint8_t> rom, const FLASH_REGION& r) {
  SCOPED_TRACE(r.name);
  VolumeInfo v = ReadVolume(rom.subspan(r.offset, r.size));
  ASSERT_TRUE(v.signature);
  EXPECT_TRUE(v.headerChecksumOk);
  EXPECT_EQ(v.length, r.size);
  EXPECT_EQ(U32(rom, r.offset + 56) * U32(rom, r.offset + 60), r.size);  // block map covers the volume
  EXPECT_EQ(U32(rom, r.offset + 64), 0u);                                // and ends with a zero entry
  EXPECT_TRUE(v.problem.empty()) << v.problem;
  EXPECT_TRUE(v.freeSpaceErased);
  for (const FileInfo& f : v.files) {
    EXPECT_TRUE(f.headerChecksumOk && f.dataChecksumOk && f.stateOk) << "file at " << f.offset;
    EXPECT_EQ(f.offset % 8, 0u);
  }
}

}  // namespace

TEST(RomImage, EveryVolumeRegionHoldsAValidVolume) {
  const auto& rom = DefaultRom();
  ASSERT_EQ(rom.size(), ROM_SIZE);
  for (const auto& r : REGION_TABLE) {
    if (r.kind == RegionKind::Volume || r.kind == RegionKind::VariableStore) ExpectVolumeValid(rom, r);
    if (r.kind == RegionKind::Volume) {
      EXPECT_EQ(ReadVolume(std::span(rom).subspan(r.offset)).fileSystem, FFS2_FILE_SYSTEM_GUID) << r.name;
    }
  }
  EXPECT_TRUE(LayoutIntact(rom));
  EXPECT_NE(U32(rom, FindRegion("IGD")->offset + 40), FV_SIGNATURE);
}

TEST(RomImage, NvramRegionsHoldAFormattedVariableStore) {
  const auto& rom = DefaultRom();
  for (const char* name : {"NVRAM", "NVRAM_BACKUP"}) {
    SCOPED_TRACE(name);
    const FLASH_REGION& r = *FindRegion(name);
    VolumeInfo v = ReadVolume(std::span(rom).subspan(r.offset, r.size));
    EXPECT_EQ(v.fileSystem, NV_DATA_FILE_SYSTEM_GUID);
    uint32_t store = r.offset + v.bodyOffset;
    EXPECT_EQ(0, std::memcmp(rom.data() + store, VARIABLE_STORE_GUID.bytes.data(), 16));
    EXPECT_EQ(U32(rom, store + 16), r.size - v.bodyOffset);
    EXPECT_EQ(rom[store + 20], 0x5A);  // formatted
    EXPECT_EQ(rom[store + 21], 0xFE);  // healthy
  }
}

TEST(RomImage, IdentityBlockIsFoundByTheDownwardSearch) {
  const auto& rom = DefaultRom();
  auto at = FindIdentityBlock(rom);
  ASSERT_TRUE(at);
  const FLASH_REGION& bb = *FindRegion("FV_BB");
  EXPECT_GE(*at, bb.offset);
  // The marker opens the file whose data is the block, at an 8-aligned offset.
  uint32_t marker = *at - 24;
  EXPECT_EQ(marker % 8, 0u);
  EXPECT_EQ(0, std::memcmp(rom.data() + marker, IDENTITY_MARKER_GUID.bytes.data(), 16));
  const uint8_t markerBytes[] = {0x19, 0x4F, 0xC1, 0x4C, 0x26, 0xC6, 0xB6, 0x4A,
                                 0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD};
  EXPECT_EQ(0, std::memcmp(IDENTITY_MARKER_GUID.bytes.data(), markerBytes, 16));

  const uint8_t* b = rom.data() + *at;
  EXPECT_EQ(0, std::memcmp(b, "$BOOTEFI$", 9));
  EXPECT_EQ(b[11], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 14), board_identity::MODEL_NAME);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 74), "VEXA");
  EXPECT_EQ(0, std::memcmp(b + 106, board_identity::PROJECT_TAG, 5));
}

TEST(RomImage, IdentityOptionsChangeTheirFields) {
  struct Case {
    const char* what;
    std::function<void(RomOptions&)> change;
    std::function<bool(const IDENTITY_BLOCK&)> holds;
  };
  const Case cases[] = {
      {"level 2", [](RomOptions& o) { o.level = 2; }, [](const IDENTITY_BLOCK& b) { return b.level == 2; }},
      {"other model", [](RomOptions& o) { o.model = "OTHER-BOARD"; },
       [](const IDENTITY_BLOCK& b) { return std::string(b.modelName) == "OTHER-BOARD"; }},
      {"other customer", [](RomOptions& o) { o.customer = "ACME"; },
       [](const IDENTITY_BLOCK& b) { return std::string(b.customer) == "ACME"; }},
      {"other project", [](RomOptions& o) { o.projectTag = "ZZ9Q0"; },
       [](const IDENTITY_BLOCK& b) { return std::string(b.projectTag, 5) == "ZZ9Q0"; }},
      {"newer version", [](RomOptions& o) { o.minor = "05"; },
       [](const IDENTITY_BLOCK& b) { return std::string(b.minorVersion, 2) == "05"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.holds(IdentityOf(Build(With(c.change)))));
  }
}

TEST(RomImage, IdentityCanBeLeftOutOrOnlyItsMarkerAtTheStart) {
  auto missing = Build(With([](RomOptions& o) { o.identity = Identity::Missing; }));
  EXPECT_FALSE(FindIdentityBlock(missing));
  auto atStart = Build(With([](RomOptions& o) { o.identity = Identity::MarkerAtStart; }));
  EXPECT_EQ(0, std::memcmp(atStart.data(), IDENTITY_MARKER_GUID.bytes.data(), 16));
  EXPECT_FALSE(FindIdentityBlock(atStart));
}

TEST(RomImage, BsaBlockSitsInUsMain) {
  auto rom = Build(With([](RomOptions& o) {
    o.bsaLength = 0x40;
    o.serial = "SN-77";
  }));
  auto bsa = FindBsa(rom);
  ASSERT_TRUE(bsa);
  const FLASH_REGION& r = *FindRegion("FV_US_MAIN");
  EXPECT_GT(bsa->offset, r.offset);
  EXPECT_LT(bsa->offset + 8 + bsa->length, r.offset + r.size);
  EXPECT_EQ(bsa->length, 0x40u);
  EXPECT_EQ(0, std::memcmp(rom.data() + bsa->offset + 8, "SN-77", 5));
}

TEST(RomImage, NvramRecordBlockEndsWithSicfAndTheEndTag) {
  const auto& rom = DefaultRom();
  const FLASH_REGION& backup = *FindRegion("FV_BACKUP");
  ASSERT_GE(NVRAM_RECORD_BLOCK, backup.offset);
  ASSERT_LE(NVRAM_RECORD_BLOCK + NVRAM_RECORD_BLOCK_SIZE, backup.offset + backup.size);
  auto records = NvramRecords(rom);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.back().tag, NVRAM_RECORD_SICF);
  EXPECT_EQ(records.front().offset, 8u);
  // Records advance by 8 plus their length rounded up to 4 bytes.
  for (size_t i = 1; i < records.size(); i++)
    EXPECT_EQ(records[i].offset, records[i - 1].offset + 8 + (records[i - 1].length + 3) / 4 * 4);
  const NvramRecord& last = records.back();
  EXPECT_EQ(U32(rom, NVRAM_RECORD_BLOCK + last.offset + 8 + (last.length + 3) / 4 * 4), NVRAM_RECORD_END);

  auto without = Build(With([](RomOptions& o) { o.sicfRecord = false; }));
  for (const NvramRecord& r : NvramRecords(without)) EXPECT_NE(r.tag, NVRAM_RECORD_SICF);
}

TEST(RomImage, BlocksTheUpdaterRewritesKeepTheirVolumesValid) {
  // A merged NVRAM record block and carried BSA_ data change file data in place.
  auto rom = DefaultRom();
  std::fill(rom.begin() + NVRAM_RECORD_BLOCK + 8, rom.begin() + NVRAM_RECORD_BLOCK + 64, 0x11);
  auto bsa = FindBsa(rom);
  ASSERT_TRUE(bsa);
  std::fill(rom.begin() + bsa->offset + 8, rom.begin() + bsa->offset + 8 + bsa->length, 0x22);
  ExpectVolumeValid(rom, *FindRegion("FV_BACKUP"));
  ExpectVolumeValid(rom, *FindRegion("FV_US_MAIN"));
}

TEST(RomImage, MeManifestCarriesTheChosenVersion) {
  auto rom = Build(With([](RomOptions& o) { o.meVersion = MeVersion{16, 1, 32, 2472}; }));
  auto at = FindBytes(std::span(rom).first(ME_MANIFEST_SEARCH), "$MN2");
  ASSERT_TRUE(at);
  EXPECT_LT(*at, FindRegion("ME")->size);
  EXPECT_EQ(U16(rom, *at + 8), 16);
  EXPECT_EQ(U16(rom, *at + 10), 1);
  EXPECT_EQ(U16(rom, *at + 12), 32);
  EXPECT_EQ(U16(rom, *at + 14), 2472);
  EXPECT_FALSE(ReadMeVersion(Build(With([](RomOptions& o) { o.meVersion.reset(); }))));
}

TEST(RomImage, FspHeaderIsTheFirstFileOfFspT) {
  for (bool ext : {true, false}) {
    SCOPED_TRACE(ext ? "with extension header" : "without extension header");
    auto rom = Build(With([&](RomOptions& o) { o.fspExtHeader = ext; }));
    const FLASH_REGION& r = *FindRegion("FV_FSP_T");
    EXPECT_EQ(U16(rom, r.offset + 0x34) != 0, ext);
    uint32_t file = FirstFileOffset(rom, r.offset);
    EXPECT_EQ(0, std::memcmp(rom.data() + file, FSP_HEADER_FILE_GUID.bytes.data(), 16));
    EXPECT_EQ(rom[file + 24 + 3], SECTION_RAW);
    uint32_t info = file + 28;
    EXPECT_EQ(U32(rom, info), FSP_HEADER_SIGNATURE);
    uint32_t base = U32(rom, info + 0x1C);
    EXPECT_EQ(base, FlashAddress(r.offset));
    // TempRamInit lands on the built-in stub: xor eax, eax.
    uint32_t entry = base + U32(rom, info + 0x30);
    EXPECT_EQ(rom[entry - FLASH_BASE], 0x31);
    EXPECT_EQ(rom[entry - FLASH_BASE + 1], 0xC0);
  }
}

TEST(RomImage, FspHeaderCanBeDamagedOrMissing) {
  for (FspHeader kind : {FspHeader::Damaged, FspHeader::Missing}) {
    auto rom = Build(With([&](RomOptions& o) { o.fspHeader = kind; }));
    const FLASH_REGION& r = *FindRegion("FV_FSP_T");
    uint32_t file = FirstFileOffset(rom, r.offset);
    EXPECT_NE(0, std::memcmp(rom.data() + file, FSP_HEADER_FILE_GUID.bytes.data(), 16));
    ExpectVolumeValid(rom, r);  // the volume itself stays well-formed
  }
}

TEST(RomImage, ResetVectorJumpsToTheBootBlockModuleInTheTopSegment) {
  const auto& rom = DefaultRom();
  const uint8_t* rv = rom.data() + (RESET_VECTOR - FLASH_BASE);
  ASSERT_EQ(rv[2], 0xE9);  // near jump after two nops
  uint16_t target = uint16_t(0xFFF5 + (rv[3] | rv[4] << 8));
  uint32_t entry = 0xFFFF0000 + target;
  EXPECT_LT(entry, TOP_AREA);
  // The built-in test payload: POST code, exit device, halt.
  EXPECT_EQ(0, std::memcmp(rom.data() + (entry - FLASH_BASE), TestPayload(0x5A, 0x10).data(), 12));
  EXPECT_EQ(ReadAddress(rom, BFV_POINTER), FlashAddress(FindRegion("FV_BB")->offset));
  uint32_t pei = ReadAddress(rom, PEI_CORE_POINTER);
  EXPECT_EQ(rom[pei - FLASH_BASE + 1], TEST_PEI_POST_CODE);
  EXPECT_GT(pei, FlashAddress(FindRegion("FV_BB")->offset));
  // The volume top file ends at the top of the flash.
  VolumeInfo bb = ReadVolume(std::span(rom).subspan(FindRegion("FV_BB")->offset));
  ASSERT_FALSE(bb.files.empty());
  EXPECT_EQ(bb.files.back().name, VOLUME_TOP_FILE_GUID);
  EXPECT_EQ(FindRegion("FV_BB")->offset + bb.files.back().offset + bb.files.back().size, ROM_SIZE);
}

TEST(RomImage, BackupCopySitsBelowWithMarkerAndPointers) {
  auto rom = Build(With([](RomOptions& o) { o.backupCopy = true; }));
  EXPECT_EQ(ReadAddress(rom, 0xFFB5FFC8), 0x41554424u);  // "$DUA"
  EXPECT_EQ(ReadAddress(rom, 0xFFB5FFCC), 0x2442424Cu);  // "LBB$"
  EXPECT_EQ(ReadAddress(rom, 0xFFB5FFFC), 0xFFA60000u);
  EXPECT_EQ(ReadAddress(rom, 0xFFB5FFE0), ReadAddress(rom, PEI_CORE_POINTER) - BACKUP_OFFSET);
  EXPECT_NE(ReadAddress(rom, 0xFFFFFFC8), 0x41554424u);  // the primary carries no marker
  // Both volumes of the copy are valid and lie inside FV_MAIN, whose own volume stays valid.
  for (uint32_t at : {0xA50000u, 0xA60000u}) {
    VolumeInfo v = ReadVolume(std::span(rom).subspan(at, at == 0xA50000u ? 0x10000 : 0x100000));
    EXPECT_TRUE(v.signature && v.headerChecksumOk) << std::hex << at;
  }
  ExpectVolumeValid(rom, *FindRegion("FV_MAIN"));
  uint32_t file = FirstFileOffset(rom, 0xA50000);
  EXPECT_EQ(U32(rom, file + 28 + 0x1C), 0xFFA50000u);
  // The identity search still finds the primary block at the top.
  EXPECT_GE(*FindIdentityBlock(rom), FindRegion("FV_BB")->offset);

  auto noMarker = Build(With([](RomOptions& o) {
    o.backupCopy = true;
    o.dualMarker = false;
  }));
  EXPECT_NE(ReadAddress(noMarker, 0xFFB5FFC8), 0x41554424u);
  EXPECT_EQ(ReadAddress(noMarker, 0xFFB5FFFC), 0xFFA60000u);
}

TEST(RomImage, MarkerScanEntersTheCopyPastItsLabels) {
  // A boot block module that marks its continuation in the copy with "$DUA" and "LBB$".
  std::vector<uint8_t> module = {'$', 'D', 'U', 'A', 'L', 'B', 'B', '$'};
  module.resize(20, 0x90);
  auto payload = TestPayload(0x5A, 0x10);
  module.insert(module.end(), payload.begin(), payload.end());
  auto rom = Build(With([&](RomOptions& o) {
    o.bootBlock = module;
    o.backupCopy = true;
  }));
  const uint8_t* rv = rom.data() + (RESET_VECTOR - FLASH_BASE);
  uint32_t primary = 0xFFFF0000 + uint16_t(0xFFF5 + (rv[3] | rv[4] << 8));
  EXPECT_EQ(BackupEntry(rom), primary - BACKUP_OFFSET + 20);
  EXPECT_NE(Inspect(rom).find("marker scan enters the copy"), std::string::npos);

  auto noMarker = Build(With([&](RomOptions& o) {
    o.bootBlock = module;
    o.backupCopy = true;
    o.dualMarker = false;
  }));
  EXPECT_FALSE(BackupEntry(noMarker));
}

namespace {

// The smallest PE32 image with one absolute address to relocate: at RVA 0x204 the image's own
// address of RVA 0x210, entry at RVA 0x200.
std::vector<uint8_t> TinyPe() {
  std::vector<uint8_t> f(0x300, 0);
  auto w16 = [&](uint32_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  auto w32 = [&](uint32_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  w16(0, 0x5A4D);
  w32(0x3C, 0x40);
  w32(0x40, 0x4550);
  w16(0x44, 0x14C);  // i386
  w16(0x46, 1);      // one section
  w16(0x54, 0xE0);   // optional header size
  const uint32_t opt = 0x58;
  w16(opt, 0x10B);
  w32(opt + 16, 0x200);       // entry
  w32(opt + 28, 0);           // linked at 0
  w32(opt + 56, 0x300);       // size of image
  w32(opt + 60, 0x200);       // size of headers
  w32(opt + 92, 16);          // data directories
  w32(opt + 96 + 40, 0x280);  // base relocations
  w32(opt + 96 + 44, 12);
  const uint32_t sec = opt + 0xE0;
  std::memcpy(&f[sec], ".text", 5);
  w32(sec + 8, 0x100);
  w32(sec + 12, 0x200);
  w32(sec + 16, 0x100);
  w32(sec + 20, 0x200);
  f[0x200] = 0xF4;
  w32(0x204, 0x210);
  w32(0x280, 0x200);   // page
  w32(0x284, 12);      // block size
  w16(0x288, 0x3004);  // HIGHLOW at 0x204
  return f;
}

}  // namespace

TEST(RomImage, PeModulesAreRebasedToWhereTheyRun) {
  auto rom = Build(With([](RomOptions& o) {
    o.bootBlock = TinyPe();
    o.peiCore = TinyPe();
    o.backupCopy = true;
  }));
  const uint8_t* rv = rom.data() + (RESET_VECTOR - FLASH_BASE);
  uint32_t entry = 0xFFFF0000 + uint16_t(0xFFF5 + (rv[3] | rv[4] << 8));
  uint32_t base = entry - 0x200;
  EXPECT_EQ(rom[entry - FLASH_BASE], 0xF4);
  EXPECT_EQ(ReadAddress(rom, base + 0x204), base + 0x210);
  EXPECT_EQ(ReadAddress(rom, base + 0x58 + 28), base);  // the optional header records the new base
  // The copy 0x4A0000 lower is rebased by the same distance.
  EXPECT_EQ(ReadAddress(rom, base - BACKUP_OFFSET + 0x204), base - BACKUP_OFFSET + 0x210);
  uint32_t pei = ReadAddress(rom, PEI_CORE_POINTER);
  EXPECT_EQ(ReadAddress(rom, pei - 0x200 + 0x204), pei - 0x200 + 0x210);
}

TEST(RomImage, ModuleErrorsNameTheModule) {
  std::vector<uint8_t> rom, bad = TinyPe();
  bad[0x44] = 0x64;  // x86-64 machine
  std::string error;
  EXPECT_FALSE(BuildRom(With([&](RomOptions& o) { o.bootBlock = bad; }), rom, error));
  EXPECT_NE(error.find("boot block module"), std::string::npos) << error;
  auto relocs = TinyPe();
  relocs[0x289] = 0xA0;  // a 64-bit relocation in a 32-bit image
  EXPECT_FALSE(BuildRom(With([&](RomOptions& o) { o.fspT = relocs; }), rom, error));
  EXPECT_NE(error.find("relocation"), std::string::npos) << error;
}

TEST(RomImage, ValuesThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    std::function<void(RomOptions&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"long model", [](RomOptions& o) { o.model = std::string(60, 'M'); }, "model name"},
      {"empty model", [](RomOptions& o) { o.model = ""; }, "model name"},
      {"long customer", [](RomOptions& o) { o.customer = std::string(32, 'C'); }, "customer"},
      {"short tag", [](RomOptions& o) { o.projectTag = "KS7P"; }, "project tag"},
      {"version", [](RomOptions& o) { o.minor = "5"; }, "versions"},
      {"date", [](RomOptions& o) { o.date = "2026-12-14"; }, "date"},
      {"BSA_ larger than its volume", [](RomOptions& o) { o.bsaLength = 0x40000; }, "FV_US_MAIN"},
      {"serial longer than BSA_", [](RomOptions& o) { o.bsaLength = 4; }, "serial"},
      {"serial past the NVRAM record block",
       [](RomOptions& o) {
         o.bsaLength = 0x8000;
         o.serial = std::string(0x4000, 'S');
       },
       "does not fit the NVRAM record block"},
      {"boot block module too large", [](RomOptions& o) { o.bootBlock = std::vector<uint8_t>(0x10000, 0x90); },
       "does not fit"},
      {"PEI core larger than FV_BB", [](RomOptions& o) { o.peiCore = std::vector<uint8_t>(0x100000, 0x90); }, "FV_BB"},
      {"signature of a raw region", [](RomOptions& o) { o.erasedSignatures = {"IGD"}; }, "IGD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> rom;
    std::string error;
    EXPECT_FALSE(BuildRom(With(c.change), rom, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(rom.empty());
  }
}

TEST(RomImage, ErasedSignatureFailsTheLayoutCheck) {
  auto rom = Build(With([](RomOptions& o) { o.erasedSignatures = {"FV_MAIN"}; }));
  EXPECT_EQ(U32(rom, FindRegion("FV_MAIN")->offset + 40), 0xFFFFFFFFu);
  EXPECT_FALSE(LayoutIntact(rom));
  EXPECT_EQ(U32(rom, FindRegion("FV_BB")->offset + 40), FV_SIGNATURE);
}

TEST(RomImage, NewerFirmwareDiffersInEveryVolumeItCarries) {
  auto newer = Build(With([](RomOptions& o) {
    o.minor = board_identity::NEWER_FIRMWARE.minor;
    o.date = board_identity::NEWER_FIRMWARE.date;
  }));
  const auto& rom = DefaultRom();
  for (const char* name : {"FV_MAIN", "FV_BB", "FV_FSP_M", "FV_FSP_S", "FV_BB_AFTER_MEMORY_WRAPPER", "FV_US_MR_ROM"}) {
    const FLASH_REGION& r = *FindRegion(name);
    EXPECT_FALSE(std::equal(rom.begin() + r.offset, rom.begin() + r.offset + r.size, newer.begin() + r.offset)) << name;
  }
  EXPECT_EQ(NvramRecords(rom).back().length, NvramRecords(newer).back().length);
}

TEST(Capsule, HeaderThenTheRomImage) {
  const auto& rom = DefaultRom();
  std::vector<uint8_t> cap;
  std::string error;
  ASSERT_TRUE(BuildCapsule(rom, {}, cap, error)) << error;
  ASSERT_EQ(cap.size(), 0x1001000u);
  EXPECT_EQ(0, std::memcmp(cap.data(), CAPSULE_GUID.bytes.data(), 16));
  const uint8_t guid[] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                          0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
  EXPECT_EQ(0, std::memcmp(cap.data(), guid, 16));
  EXPECT_EQ(U32(cap, 16), 0x1000u);
  EXPECT_EQ(U32(cap, 24), 0x1001000u);
  EXPECT_EQ(U16(cap, 28), 0x1000);
  EXPECT_TRUE(std::equal(rom.begin(), rom.end(), cap.begin() + 0x1000));
  std::span<const uint8_t> inside;
  ASSERT_TRUE(RomOf(cap, inside, error));
  EXPECT_EQ(inside.data(), cap.data() + 0x1000);
}

TEST(Capsule, VariantsChangeOnlyTheirField) {
  const auto& rom = DefaultRom();
  std::vector<uint8_t> cap;
  std::string error;
  CapsuleOptions o;
  o.headerSize = 0x2000;
  o.imageSize = 0x1000000;
  o.guid.bytes[0] ^= 0xFF;
  ASSERT_TRUE(BuildCapsule(rom, o, cap, error));
  EXPECT_NE(cap[0], CAPSULE_GUID.bytes[0]);
  EXPECT_EQ(U32(cap, 16), 0x2000u);
  EXPECT_EQ(U32(cap, 24), 0x1000000u);
  EXPECT_EQ(cap.size(), 0x1001000u);
}

TEST(Capsule, SignedOverTheWholeCapsuleAfterTheFieldsTheLibraryReads) {
  namespace cs = capsule_signing;
  CapsuleOptions o;
  std::string error;
  ASSERT_TRUE(cs::generateKey(o.key.emplace(), error)) << error;
  std::vector<uint8_t> cap;
  ASSERT_TRUE(BuildCapsule(DefaultRom(), o, cap, error)) << error;
  EXPECT_EQ(U16(cap, 28), 0x1000);  // the fields before the record stay as they were
  cs::CAPSULE_SIGNATURE record;
  std::memcpy(&record, cap.data() + cs::SIGNATURE_OFFSET, sizeof record);
  EXPECT_EQ(0, std::memcmp(record.marker, "$SIG", 4));
  EXPECT_EQ(record.scheme, cs::SCHEME_ED25519_BLOCK_SHA256);
  EXPECT_EQ(0, std::memcmp(record.keyId, cs::keyIdOf(o.key->publicKey).data(), cs::KEY_ID_SIZE));
  EXPECT_TRUE(cs::verifyDigest(o.key->publicKey, cs::capsuleDigest(cap), record.value));
  for (size_t at : {size_t(0), size_t(0x71), cap.size() - 1}) {
    cap[at] ^= 1;
    EXPECT_FALSE(cs::verifyDigest(o.key->publicKey, cs::capsuleDigest(cap), record.value)) << at;
    cap[at] ^= 1;
  }
}

TEST(Capsule, OnlyA16MbImageIsWrapped) {
  std::vector<uint8_t> cap, small(ROM_SIZE - 1);
  std::string error;
  EXPECT_FALSE(BuildCapsule(small, {}, cap, error));
  EXPECT_NE(error.find("16777215"), std::string::npos) << error;
}

TEST(Inspect, ReportsWhatTheImageHolds) {
  auto rom = Build(With([](RomOptions& o) {
    o.backupCopy = true;
    o.meVersion = MeVersion{16, 1, 32, 2473};
  }));
  std::string text = Inspect(rom);
  for (const char* expected :
       {"0xEF0000 0x010000 FV_FSP_T", "identity: at 0xF00060", "customer \"VEXA\", project \"KS7P1\"",
        "ME version: 16.1.32.2473", "SICF(24)", "BSA_: at 0x690060, length 0x100",
        "backup copy: at 0xA50000, dual-boot-block marker present", "primary FSP-T: image base 0xFFEF0000",
        "backup FSP-T: image base 0xFFA50000"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(text.find("BAD"), std::string::npos) << text;
  EXPECT_EQ(text.find("problem"), std::string::npos) << text;
}

TEST(Inspect, FlagsDamage) {
  auto rom = DefaultRom();
  rom[FindRegion("FV_MAIN")->offset + 0x48 + 30] ^= 1;  // data of the first file
  rom[FindRegion("FV_BB")->offset + 50] ^= 1;           // volume header checksum
  std::string text = Inspect(rom);
  EXPECT_NE(text.find("CHECKSUM OR STATE BAD"), std::string::npos) << text;
  EXPECT_NE(text.find("checksum BAD"), std::string::npos) << text;
}

namespace {

// xorshift: the same damage on every run.
struct Damage {
  uint32_t state = 0x9E3779B9;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

}  // namespace

// The sums and the erased check read words and pages: lengths around a word, around the 128
// words a lane holds, and all-0xFF bytes, the largest a lane adds.
TEST(Checks, WordAtATimeSumsAndErasedChecksAgreeWithTheBytes) {
  for (size_t length : {0, 1, 7, 8, 9, 1023, 1024, 1025, 4095, 4096, 4097, 70001}) {
    for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
      std::vector<uint8_t> bytes(length, fill);
      for (size_t i = 0; i < length; i += 97) bytes[i] = uint8_t(i * 31 + fill);
      uint8_t sum = 0;
      for (uint8_t b : bytes) sum = uint8_t(sum + b);
      EXPECT_EQ(romtool::Checksum8(bytes), uint8_t(-sum)) << length << " bytes of " << int(fill);
      bool erased = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
      EXPECT_EQ(romtool::AllErased(bytes), erased) << length << " bytes of " << int(fill);
      if (length && fill == 0xFF) {
        std::vector<uint8_t> last(length, 0xFF);
        last.back() = 0xFE;
        EXPECT_FALSE(romtool::AllErased(last)) << length;
      }
    }
  }
}

TEST(Robustness, DamagedModuleFilesAreRefusedOrPlacedSafely) {
  Damage d;
  const auto pe = TinyPe();
  for (int i = 0; i < 3000; i++) {
    auto file = pe;
    for (int n = 1 + d.Next() % 4; n > 0; n--) file[d.Next() % 0x290] = uint8_t(d.Next());
    if (i % 7 == 0) file.resize(d.Next() % file.size());
    Module m;
    std::string error;
    std::vector<uint8_t> placed;
    if (!LoadModule(file, m, error)) {
      EXPECT_FALSE(error.empty()) << "a refused module names what is wrong";
      continue;
    }
    // A loaded module fits the boot block's window and keeps its entry inside itself.
    ASSERT_FALSE(m.bytes.empty());
    EXPECT_LE(m.bytes.size(), 0x100000u);
    if (m.relocatable) {
      EXPECT_LT(m.entry, m.bytes.size());
    }
    error.clear();
    if (PlaceModule(m, 0xFFFF8000, placed, error)) {
      EXPECT_EQ(placed.size(), m.bytes.size()) << "placing a module moves no byte out of its image";
    } else {
      EXPECT_FALSE(error.empty()) << "a module that cannot be placed names what is wrong";
    }
  }
}

TEST(Robustness, InspectReadsDamagedHeadersSafely) {
  Damage d;
  auto rom = Build(With([](RomOptions& o) { o.backupCopy = true; }));
  // The places a reader follows: volume and file headers, the FSP header, the record block.
  const uint32_t targets[] = {0xEF0000, 0xEF0048, 0xEF0060, 0xF00000, 0xF00048, 0xA50000, 0x564000, 0x690048};
  for (int i = 0; i < 12; i++) {
    auto damaged = rom;
    for (int n = 0; n < 8; n++) damaged[targets[d.Next() % 8] + d.Next() % 0x80] = uint8_t(d.Next());
    EXPECT_FALSE(Inspect(damaged).empty());
  }
}

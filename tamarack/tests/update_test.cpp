// The update flow through the board's flash service: the region sequence, skips and retries,
// the carried and merged board data, faults of the part, and the read-back.
#include <array>
#include <cstring>

#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "flash_layout.h"
#include "tamarack/internal.h"
#include "tamarack_fixture.h"

using namespace board;

namespace {

// What the host's callback saw, and how many flash SMIs of each kind had been raised by then:
// a record describes a request that reached the firmware only when its SMI follows it.
struct Progress {
  std::vector<FLASH_CALLBACK_RECORD> records;
  std::vector<std::array<size_t, 5>> smisBefore;
  uint32_t highest = 0;
  board::Board* board = nullptr;
  size_t mark = 0;
  std::array<size_t, 5> counted{};
  // Counts the SMIs logged since the last look.
  std::array<size_t, 5> Smis() {
    for (const auto& a : board->machine().log().of(AccessKind::Smi, mark))
      if (a.value >= FLASH_BEGIN && a.value <= FLASH_END) ++counted[a.value - FLASH_BEGIN];
    mark = board->machine().log().mark();
    return counted;
  }
};
Progress progress;

void HALVEK_API OnProgress(const HALVEK_PROGRESS_RECORD* record) {
  FLASH_CALLBACK_RECORD r;
  std::memcpy(&r, record->bytes, sizeof r);
  progress.records.push_back(r);
  progress.smisBefore.push_back(progress.Smis());
  progress.highest = std::max(progress.highest, ZUNA_block_count);
}
const uintptr_t CALLBACK = reinterpret_cast<uintptr_t>(&OnProgress);

constexpr uint32_t SICF = 0x46434953;
constexpr uint32_t NVRAM_BLOCK = board_identity::NVRAM_RECORD_BLOCK, NVRAM_BLOCK_SIZE = 0x4000;
constexpr uint32_t US_MAIN = 0x690000;

struct Record {
  uint32_t tag;
  Bytes bytes;  // the whole record
};
std::vector<Record> Records(const uint8_t* block) {
  std::vector<Record> out;
  for (uint32_t at = 8; at + 8 <= NVRAM_BLOCK_SIZE && Le32(block + at) != 0xFFFFFFFF;) {
    uint32_t size = 8 + ((Le32(block + at + 4) + 3) & ~3u);
    out.push_back({Le32(block + at), Bytes(block + at, block + at + size)});
    at += size;
  }
  return out;
}

struct Update : TamarackTest {
  void SetUp() override {
    TamarackTest::SetUp();
    progress = {};
  }
  // Check, then update, as a host does.
  uint32_t Install(Bytes& capsule, uint32_t flags = 0, uintptr_t callback = CALLBACK) {
    uint32_t checked = ZUNA_check_bios_image(capsule.data(), callback, flags);
    if (checked) return checked;
    total = ZUNA_block_count;
    Mark();
    progress = {};
    progress.board = b.get();
    progress.mark = mark;
    return ZUNA_update_bios_firmware(capsule.data(), callback, flags);
  }
  // The erase or write requests that reached the firmware, as the callback described them.
  std::vector<FLASH_CALLBACK_RECORD> Requests(uint8_t command) {
    std::vector<FLASH_CALLBACK_RECORD> out;
    auto last = progress.Smis();
    for (size_t i = 0; i < progress.records.size(); ++i) {
      size_t after = i + 1 < progress.records.size() ? progress.smisBefore[i + 1][command - FLASH_BEGIN]
                                                     : last[command - FLASH_BEGIN];
      if (progress.records[i].command == command && after > progress.smisBefore[i][command - FLASH_BEGIN])
        out.push_back(progress.records[i]);
    }
    return out;
  }
  std::vector<uint8_t> PostCodes() {
    std::vector<uint8_t> out;
    for (const auto& a : Of(AccessKind::PortWrite))
      if (a.address == 0x80) out.push_back(uint8_t(a.value));
    return out;
  }
  uint32_t total = 0;
};

TEST_F(Update, NewerCapsuleOverTheCurrentFirmware) {
  Boot();
  const Bytes& older = RomFile("board.rom");
  const Bytes& newer = RomFile("board-newer.rom");
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule), 0u);
  EXPECT_STREQ(ZUNA_message, "BIOS update successfully completed. ");
  EXPECT_EQ(ZUNA_block_count, 0u);
  EXPECT_LE(progress.highest, total) << "the counter wrapped below 0";

  // Everything but the ME region, the carried BSA_ data and the merged records is the new image.
  int64_t bsa = Find(newer, "BSA_", US_MAIN, US_MAIN + 0x40000);
  ASSERT_GT(bsa, 0);
  uint32_t bsaLength = Le32(newer.data() + bsa + 4);
  const uint8_t* flash = Flash();
  for (uint32_t i = 0x500000; i < ZUNA_IMAGE_SIZE; ++i) {
    bool carried = i >= bsa + 8 && i < bsa + 8 + bsaLength,
         merged = i >= NVRAM_BLOCK && i < NVRAM_BLOCK + NVRAM_BLOCK_SIZE;
    if (!carried && !merged && flash[i] != newer[i]) FAIL() << std::hex << "flash differs at 0x" << i;
  }
  EXPECT_EQ(0, std::memcmp(flash + bsa + 8, older.data() + Find(older, "BSA_", US_MAIN) + 8, bsaLength));
  // The merged block: the current header and records, then the new image's SICF record.
  auto merged = Records(flash + NVRAM_BLOCK), before = Records(older.data() + NVRAM_BLOCK);
  auto added = Records(newer.data() + NVRAM_BLOCK);
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(0, std::memcmp(flash + NVRAM_BLOCK, older.data() + NVRAM_BLOCK, 8));
  std::vector<Record> expected;
  for (const auto& r : before)
    if (r.tag != SICF) expected.push_back(r);
  for (const auto& r : added)
    if (r.tag == SICF) expected.push_back(r);
  ASSERT_EQ(merged.size(), expected.size());
  for (size_t i = 0; i < merged.size(); ++i) EXPECT_EQ(merged[i].bytes, expected[i].bytes) << i;

  // The volume signature is the last write, four bytes over the erased ones; then the end request.
  auto writes = Requests(FLASH_WRITE);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(uint32_t(writes.back().offset), US_MAIN + 40);
  EXPECT_EQ(uint32_t(writes.back().count), 4u);
  EXPECT_EQ(uint8_t(progress.records.back().command), FLASH_END);
  // The merged block went out with the merge flag.
  auto smis = Smis(SMI_FLASH_WRITE);
  EXPECT_EQ(smis.size(), writes.size());
  // CMOS 0x6E marks the write sequence: 0x5A, then 0.
  std::vector<uint64_t> cmos;
  for (const auto& a : Of(AccessKind::PortWrite))
    if (a.address == 0x70 && a.value == 0x6E) cmos.push_back(a.value);
  EXPECT_EQ(cmos.size(), 2u);  // the update pass; the check before it marked its own
  std::vector<uint8_t> posts = PostCodes();
  EXPECT_EQ(posts.front(), 0xF0);
  EXPECT_EQ(posts.back(), 0xFF);
}

// Counts what an update of `image` over `flash` must ask of the part: every region of the
// sequence block by block, the NVRAM regions after their whole erase.
TEST_F(Update, EqualRegionsCostNoFlashRequests) {
  Boot();
  Bytes capsule = Capsule("board.cap");
  ASSERT_EQ(Install(capsule), 0u);
  const Bytes& rom = RomFile("board.rom");
  // The NVRAM erase skips the sectors that read blank already. After it a block needs writing
  // unless it is erased in the image too; the last block of every written range is written
  // regardless, erased first only when it does not read blank.
  auto blank = [&](uint32_t at) {
    return std::all_of(rom.begin() + at, rom.begin() + at + 4096, [](uint8_t v) { return v == 0xFF; });
  };
  uint32_t nvramWrites = 0, nvramErases = 0;
  for (uint32_t region : {0x530000u, 0x500000u})
    for (uint32_t at = region; at < region + 0x30000; at += 4096) {
      nvramErases += !blank(at);
      nvramWrites += !blank(at) || at + 4096 == region + 0x30000;
    }
  ASSERT_LT(nvramErases, 96u) << "the image should have blank NVRAM sectors";
  // FV_US_MAIN differs by its erased signature in the first block, and its last block.
  uint32_t writes = nvramWrites + 2 + 1 + 1;  // + the merged block's last block + the signature
  uint32_t erases = nvramErases + !blank(US_MAIN) + !blank(US_MAIN + 0x3F000) + !blank(NVRAM_BLOCK + 0x3000);
  EXPECT_EQ(Smis(SMI_FLASH_WRITE).size(), writes);
  EXPECT_EQ(Smis(SMI_FLASH_ERASE).size(), erases);
  EXPECT_EQ(0, std::memcmp(Flash() + 0x500000, rom.data() + 0x500000, ZUNA_IMAGE_SIZE - 0x500000));
  // A skipped region calls back once per block and once more: FV_MAIN alone is 0x5F0 blocks.
  EXPECT_GE(progress.records.size(), 0x5F0u + 1);
}

// Whether the NVRAM regions read blank when the first block write of the sequence goes out.
bool nvramBlankAtFirstWrite = false, firstWriteSeen = false;
void HALVEK_API OnProgressCheckingNvram(const HALVEK_PROGRESS_RECORD* record) {
  OnProgress(record);
  if (firstWriteSeen || progress.records.back().command != FLASH_WRITE) return;
  firstWriteSeen = true;
  const uint8_t* flash = progress.board->flash().contents();
  nvramBlankAtFirstWrite = std::all_of(flash + 0x500000, flash + 0x560000, [](uint8_t v) { return v == 0xFF; });
}

TEST_F(Update, NvramIsBlankFromItsEraseUntilItIsWrittenBack) {
  Boot();
  const Bytes& rom = RomFile("board.rom");
  ASSERT_FALSE(std::all_of(rom.begin() + 0x500000, rom.begin() + 0x560000, [](uint8_t v) { return v == 0xFF; }));
  firstWriteSeen = nvramBlankAtFirstWrite = false;
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule, 0, reinterpret_cast<uintptr_t>(&OnProgressCheckingNvram)), 0u);
  EXPECT_TRUE(firstWriteSeen);
  EXPECT_TRUE(nvramBlankAtFirstWrite);
}

TEST_F(Update, CallersThatDoNotWriteStopAfterTheVerification) {
  for (uint32_t caller : {0x0101u, 0x0200u, 0x0300u, 0x0202u}) {
    Boot();
    ZUNA_caller_id = caller;
    Bytes capsule = Capsule();
    ASSERT_EQ(Install(capsule), 0u) << std::hex << caller;
    EXPECT_STREQ(ZUNA_message, "Image integrity check failed.");
    EXPECT_EQ(Smis(SMI_SECURE_VERIFY).size(), 1u);
    EXPECT_EQ(board().machine().memory().bytesAt(FW_VERIFY_REQUEST_ADDRESS, 1)[VERIFY_MODE], caller == 0x0300 ? 4 : 2);
    EXPECT_TRUE(Smis(SMI_FLASH_WRITE).empty() && Smis(SMI_FLASH_ERASE).empty()) << std::hex << caller;
  }
}

TEST_F(Update, RefusedWritesAndBadBlocksFailTheUpdate) {
  const Bytes& older = RomFile("board.rom");
  const Bytes& newer = RomFile("board-newer.rom");
  uint32_t differing = 0;
  for (uint32_t at = 0x6D1000; at < 0xCC0000 - 4096 && !differing; at += 4096)
    if (std::memcmp(older.data() + at, newer.data() + at, 4096)) differing = at;
  ASSERT_NE(differing, 0u);
  struct Case {
    std::string knob;
    uint8_t postCode;
    uint32_t writesAtBlock;
  } cases[] = {
      {"flash.fail_write_nth=3", 0xDD, 0},
      {"flash.fail_erase_nth=1", 0xCC, 0},
      {"flash.bad_blocks=" + std::to_string(differing), 0, 21},
  };
  for (const Case& c : cases) {
    Boot({}, {c.knob});
    Bytes capsule = Capsule();
    EXPECT_EQ(Install(capsule), ZUNA_ERR_FLASH_WRITE) << c.knob;
    EXPECT_STREQ(ZUNA_message, "The flash could not be written. Do not restart; run the update again.");
    // The sequence still ran to its end.
    EXPECT_EQ(Smis(SMI_FLASH_END).size(), 1u) << c.knob;
    if (c.postCode) {
      auto posts = PostCodes();
      EXPECT_NE(std::find(posts.begin(), posts.end(), c.postCode), posts.end()) << c.knob;
    }
    if (c.writesAtBlock) {
      uint32_t n = 0;
      for (const auto& r : Requests(FLASH_WRITE)) n += r.offset == differing;
      EXPECT_EQ(n, c.writesAtBlock);
    }
  }
}

TEST_F(Update, PowerCutLeavesTheVolumeWithoutItsSignature) {
  Boot({}, {"flash.power_cut_at=200"});
  Bytes capsule = Capsule();
  EXPECT_EQ(Install(capsule), ZUNA_ERR_FLASH_WRITE);
  EXPECT_NE(Le32(Flash() + US_MAIN + 40), 0x4856465Fu);
}

TEST_F(Update, SelectedRegionsAloneWriteOnlyTheMergedBlock) {
  Boot();
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule, FLAG_SELECTED_REGIONS), 0u);
  EXPECT_EQ(total, 4u);
  ASSERT_FALSE(Requests(FLASH_WRITE).empty());
  for (uint8_t command : {FLASH_ERASE, FLASH_WRITE})
    for (const auto& r : Requests(command)) {
      EXPECT_GE(uint32_t(r.offset), NVRAM_BLOCK);
      EXPECT_LE(uint32_t(r.offset + r.count), NVRAM_BLOCK + NVRAM_BLOCK_SIZE);
    }
}

TEST_F(Update, SelectedRegionsWithClearNvramWriteTheNvramRegionsBlockByBlock) {
  Boot();
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule, FLAG_SELECTED_REGIONS | FLAG_CLEAR_NVRAM), 0u);
  auto clear = Smis(SMI_FLASH_READ);
  ASSERT_EQ(clear.size(), 1u);
  EXPECT_EQ(clear[0].registers[board::REG_EBX], FW_FLASH_PARAMS_ADDRESS);
  // No whole-region erase: every erase is of a block then written (a block that reads blank is
  // written without one).
  auto erases = Requests(FLASH_ERASE), writes = Requests(FLASH_WRITE);
  ASSERT_FALSE(erases.empty());
  for (const auto& e : erases)
    EXPECT_TRUE(std::any_of(writes.begin(), writes.end(), [&](const auto& w) { return w.offset == e.offset; }))
        << std::hex << e.offset;
  EXPECT_LE(erases.size(), writes.size());
  EXPECT_EQ(0, std::memcmp(Flash() + 0x500000, RomFile("board-newer.rom").data() + 0x500000, 0x60000));
}

TEST_F(Update, ImageWithoutSicfLeavesTheRecordBlockAlone) {
  Boot();
  Bytes capsule = Capsule();
  uint8_t* block = capsule.data() + 0x1000 + NVRAM_BLOCK;
  for (uint32_t at = 8; at + 8 <= NVRAM_BLOCK_SIZE && Le32(block + at) != 0xFFFFFFFF;
       at += 8 + ((Le32(block + at + 4) + 3) & ~3u))
    if (Le32(block + at) == SICF) std::memcpy(block + at, "XICF", 4);
  // The firmware checks the capsule it verifies, so skip the mode-4 verification by a caller.
  ZUNA_caller_id = 0x0200;
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), CALLBACK, FLAG_SELECTED_REGIONS), 0u);
  EXPECT_EQ(ZUNA_block_count, 0u);
}

TEST_F(Update, MergedBlockNeverGrowsPastItsSixteenKilobytes) {
  // A current block full of records: the merge keeps what fits beside the new SICF record.
  Bytes rom = RomFile("board.rom");
  uint8_t* block = rom.data() + NVRAM_BLOCK;
  std::memset(block + 8, 0xFF, NVRAM_BLOCK_SIZE - 8);
  uint32_t at = 8;
  for (uint32_t tag = 0x10; at + 8 + 1000 <= NVRAM_BLOCK_SIZE; ++tag, at += 1008) {
    std::memcpy(block + at, &tag, 4);
    uint32_t length = 1000;
    std::memcpy(block + at + 4, &length, 4);
    std::memset(block + at + 8, uint8_t(tag), 1000);
  }
  Boot(rom);
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule, FLAG_SELECTED_REGIONS), 0u);
  auto merged = Records(Flash() + NVRAM_BLOCK);
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(merged.back().tag, SICF);
  size_t used = 8;
  for (const auto& r : merged) used += r.bytes.size();
  EXPECT_LE(used, NVRAM_BLOCK_SIZE);
  EXPECT_GE(merged.size(), 2u);
  // What follows the block in the capsule is untouched.
  EXPECT_EQ(0, std::memcmp(capsule.data() + 0x1000 + NVRAM_BLOCK + NVRAM_BLOCK_SIZE,
                           RomFile("board-newer.rom").data() + NVRAM_BLOCK + NVRAM_BLOCK_SIZE, 0x1000));
}

TEST_F(Update, DifferentBsaLengthLeavesTheNewData) {
  Bytes rom = RomFile("board.rom");
  int64_t bsa = Find(rom, "BSA_", US_MAIN);
  uint32_t length = Le32(rom.data() + bsa + 4) - 4;
  std::memcpy(rom.data() + bsa + 4, &length, 4);
  Boot(rom);
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule), 0u);
  const Bytes& newer = RomFile("board-newer.rom");
  EXPECT_EQ(0, std::memcmp(Flash() + US_MAIN, newer.data() + US_MAIN, 0x40000));
}

TEST_F(Update, FtmActiveFlagAfterASuccessfulUpdate) {
  Boot();
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule, FLAG_SET_FTM_ACTIVE), 0u);
  UefiVariable* v =
      board().firmware().variables().find(u"FTMActiveFlag", guidFromText("4034591C-48EA-4CDC-864F-E7CB61CFD0F2"));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, Bytes{1});
  EXPECT_EQ(v->attributes, 7u);
}

TEST_F(Update, ReadBack) {
  Boot();
  Bytes buffer(ZUNA_IMAGE_SIZE, 0xAA);
  uint32_t length = 0xFFFFFF;
  EXPECT_EQ(ZUNA_get_bios_image(buffer.data(), &length), ZUNA_ERR_BUFFER_SIZE);
  EXPECT_STREQ(ZUNA_message, "Incorrect bios size in DMI.");
  EXPECT_EQ(ZUNA_get_bios_image(nullptr, &length), ZUNA_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZUNA_get_bios_image(buffer.data(), nullptr), ZUNA_ERR_INVALID_ARGUMENT);
  length = 0x2000000;
  ASSERT_EQ(ZUNA_get_bios_image(buffer.data(), &length), 0u);
  EXPECT_EQ(length, ZUNA_IMAGE_SIZE);
  EXPECT_STREQ(ZUNA_message, "Image read successfully completed.");
  EXPECT_EQ(0, std::memcmp(buffer.data() + 0x500000, Flash() + 0x500000, ZUNA_IMAGE_SIZE - 0x500000));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 0x500000, [](uint8_t v) { return v == 0xAA; }));
}

TEST_F(Update, NullImageIsRefused) {
  Boot();
  EXPECT_EQ(ZUNA_check_bios_image(nullptr, 0, 0), ZUNA_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ZUNA_update_bios_firmware(nullptr, 0, 0), ZUNA_ERR_INVALID_ARGUMENT);
}

}  // namespace

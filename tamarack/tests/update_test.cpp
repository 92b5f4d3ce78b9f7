// The update flow through the board's flash service: the region sequence, skips and retries,
// the carried and merged board data, faults of the part, and the read-back.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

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
  // At each callback: the parameter block's flags field, which the previous request left there,
  // the CMOS update mark, and the data buffer's checksum as the firmware will read it.
  std::vector<uint32_t> paramFlagsBefore;
  std::vector<uint8_t> updateMark;
  std::vector<uint32_t> dataChecksum;
  std::vector<uint8_t> postBefore;   // the last POST code sent before each callback
  std::vector<uint32_t> blocksLeft;  // ZUNA_block_count at each callback
  uint8_t post = 0;
  std::vector<std::array<size_t, 5>> smisBefore;
  uint32_t highest = 0;
  board::Board* board = nullptr;
  size_t mark = 0;
  std::array<size_t, 5> counted{};
  // Counts the SMIs logged since the last look.
  std::array<size_t, 5> Smis() {
    for (const auto& a : board->machine().log().since(mark)) {
      if (a.kind == AccessKind::PortWrite && a.address == 0x80) post = uint8_t(a.value);
      if (a.kind == AccessKind::Smi && a.value >= FLASH_BEGIN && a.value <= FLASH_END) ++counted[a.value - FLASH_BEGIN];
    }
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
  progress.postBefore.push_back(progress.post);
  progress.blocksLeft.push_back(ZUNA_block_count);
  if (progress.board) {
    board::Board& b = *progress.board;
    progress.paramFlagsBefore.push_back(Le32(b.machine().memory().bytesAt(FW_FLASH_PARAMS_ADDRESS, 17) + 4));
    progress.updateMark.push_back(b.cmos().byte(0x6E));
    uint32_t sum = 0;
    const uint8_t* data = b.machine().memory().bytesAt(FW_FLASH_DATA_ADDRESS, 4096);
    for (uint32_t i = 0; i + 4 <= std::min<uint32_t>(r.count, 4096); i += 4) sum += Le32(data + i);
    progress.dataChecksum.push_back(~sum);
  }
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

// The first offset above the ME region where the flash is not the newer image, apart from the
// carried BSA_ data and the merged records; -1 when there is none.
int64_t FirstDifferenceFromNewer(const uint8_t* flash) {
  const Bytes& newer = RomFile("board-newer.rom");
  int64_t bsa = Find(newer, "BSA_", US_MAIN, US_MAIN + 0x40000);
  EXPECT_GT(bsa, 0);
  uint32_t bsaLength = Le32(newer.data() + bsa + 4);
  for (uint32_t i = 0x500000; i < ZUNA_IMAGE_SIZE; ++i) {
    bool carried = i >= bsa + 8 && i < bsa + 8 + bsaLength,
         merged = i >= NVRAM_BLOCK && i < NVRAM_BLOCK + NVRAM_BLOCK_SIZE;
    if (!carried && !merged && flash[i] != newer[i]) return i;
  }
  return -1;
}

UefiVariable* FtmActiveFlag(board::Board& b) {
  return b.firmware().variables().find(u"FTMActiveFlag", guidFromText("4034591C-48EA-4CDC-864F-E7CB61CFD0F2"));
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
  // The callbacks whose record describes a request of `command` that reached the firmware.
  std::vector<size_t> RequestIndices(uint8_t command) {
    std::vector<size_t> out;
    auto last = progress.Smis();
    for (size_t i = 0; i < progress.records.size(); ++i) {
      size_t after = i + 1 < progress.records.size() ? progress.smisBefore[i + 1][command - FLASH_BEGIN]
                                                     : last[command - FLASH_BEGIN];
      if (progress.records[i].command == command && after > progress.smisBefore[i][command - FLASH_BEGIN])
        out.push_back(i);
    }
    return out;
  }
  // The erase or write requests that reached the firmware, as the callback described them.
  std::vector<FLASH_CALLBACK_RECORD> Requests(uint8_t command) {
    std::vector<FLASH_CALLBACK_RECORD> out;
    for (size_t i : RequestIndices(command)) out.push_back(progress.records[i]);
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
  EXPECT_EQ(FirstDifferenceFromNewer(Flash()), -1);
  int64_t bsa = Find(newer, "BSA_", US_MAIN, US_MAIN + 0x40000);
  uint32_t bsaLength = Le32(newer.data() + bsa + 4);
  const uint8_t* flash = Flash();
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
  // The host's callback sees each request once, each block found equal once (FV_US_MAIN's but
  // its first and last, the merged block's but its last, the NVRAM blocks erased in the image
  // too), and a skipped region once per block and once more.
  uint32_t skipped = 0;
  for (const char* name : {"FV_BB", "FV_FSP_S", "FV_FSP_M", "FV_FSP_T", "FV_BB_AFTER_MEMORY_WRAPPER", "FV_DATA",
                           "FV_US_MR_ROM", "FV_MAIN"}) {
    REGION r{};
    ASSERT_TRUE(find_region(name, r));
    skipped += r.size / 4096 + 1;
  }
  uint32_t requests = 1 + erases + writes + 1;
  EXPECT_EQ(progress.records.size(), requests + (0x40 - 2) + 3 + (96 - nvramWrites) + skipped);
}

// Over a flash that is the newer image but for some blocks, a 64 KB block goes in one erase
// request where that costs the part less than the 4 KB erases it needs: every piece changed, or
// all but one (which is then written again); one or three changed pieces get 4 KB erases. The
// NVRAM erase does the same. A refused block erase is made good by the retries of its pieces.
TEST_F(Update, BlocksThatMostlyChangeAreErasedWhole) {
  const Bytes& newer = RomFile("board-newer.rom");
  auto blank = [](const uint8_t* at) { return std::all_of(at, at + 4096, [](uint8_t v) { return v == 0xFF; }); };
  Bytes current = newer;
  const std::map<uint32_t, std::vector<uint32_t>> changed = {
      {0x700000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}, {0x710000, {5}},
      {0x720000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},    {0x730000, {1, 2, 3}},
      {0x800000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},  // blank in the newer image
  };
  for (const auto& [block, pieces] : changed)
    for (uint32_t piece : pieces) {
      uint32_t at = block + piece * 4096;
      current[at + 2000] = uint8_t(~newer[at + 2000]);
      ASSERT_FALSE(blank(current.data() + at)) << std::hex << at;
    }
  ASSERT_FALSE(blank(newer.data() + 0x720000)) << "the piece kept must hold data to be written again";
  ASSERT_TRUE(blank(newer.data() + 0x800000));
  constexpr uint32_t BACKUP_BLOCK = 0x530000;
  for (uint32_t at = BACKUP_BLOCK; at < BACKUP_BLOCK + 0x10000; at += 4096) current[at + 100] = 0;

  struct Request {
    uint8_t command;
    uint32_t offset, count;
    bool operator==(const Request&) const = default;
  };
  // The erase and write requests of FV_MAIN's four blocks and of the NVRAM_BACKUP block, in order.
  auto requestsIn = [&](uint32_t from, uint32_t to) {
    std::vector<Request> out;
    std::vector<size_t> at = RequestIndices(FLASH_ERASE), writes = RequestIndices(FLASH_WRITE);
    at.insert(at.end(), writes.begin(), writes.end());
    std::sort(at.begin(), at.end());
    for (size_t i : at) {
      const FLASH_CALLBACK_RECORD& r = progress.records[i];
      if (r.offset >= from && r.offset < to) out.push_back({r.command, r.offset, r.count});
    }
    return out;
  };
  auto commitSeesNoBlockLeft = [&] {
    for (size_t i = progress.records.size(); i-- > 0;)
      if (progress.records[i].command == FLASH_WRITE) return progress.blocksLeft[i] == 0;
    return false;
  };

  Boot(current);
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule), 0u);
  EXPECT_EQ(FirstDifferenceFromNewer(Flash()), -1);
  EXPECT_TRUE(commitSeesNoBlockLeft()) << "each block counted down once";
  for (const auto& [block, pieces] : changed) {
    std::vector<Request> expected;
    bool whole = pieces.size() > 3;
    if (whole) expected.push_back({FLASH_ERASE, block, 0x10000});
    for (uint32_t at = block; at < block + 0x10000; at += 4096) {
      bool listed = std::find(pieces.begin(), pieces.end(), (at - block) / 4096) != pieces.end();
      if (!whole && listed) expected.push_back({FLASH_ERASE, at, 4096});
      // A cleared piece whose data is blank reads as its data already.
      if ((whole || listed) && !blank(newer.data() + at)) expected.push_back({FLASH_WRITE, at, 4096});
      if (!whole && listed && blank(newer.data() + at)) expected.push_back({FLASH_WRITE, at, 4096});
    }
    EXPECT_TRUE(requestsIn(block, block + 0x10000) == expected) << std::hex << block;
  }
  std::vector<Request> backup = requestsIn(BACKUP_BLOCK, BACKUP_BLOCK + 0x10000);
  ASSERT_FALSE(backup.empty());
  EXPECT_TRUE(backup.front() == (Request{FLASH_ERASE, BACKUP_BLOCK, 0x10000}));
  EXPECT_EQ(std::count_if(backup.begin(), backup.end(), [](const Request& r) { return r.command == FLASH_ERASE; }), 1);

  // The part refuses the erase of a block that changed whole: its pieces read back wrong, as
  // written over what they held or, blank in the image, as they were; each is then erased by itself.
  std::map<uint32_t, size_t> nth;  // the block's erase among the part's erases, from 1
  std::vector<size_t> erases = RequestIndices(FLASH_ERASE);
  for (size_t n = 0; n < erases.size(); ++n) {
    uint32_t offset = progress.records[erases[n]].offset;
    if (progress.records[erases[n]].count == 0x10000) nth[offset] = n + 1;
  }
  for (uint32_t block : {0x700000u, 0x800000u}) {
    ASSERT_TRUE(nth.count(block)) << std::hex << block;
    Boot(current, {"flash.fail_erase_nth=" + std::to_string(nth[block])});
    capsule = Capsule();
    ASSERT_EQ(Install(capsule), 0u) << std::hex << block;
    EXPECT_EQ(FirstDifferenceFromNewer(Flash()), -1) << std::hex << block;
    EXPECT_TRUE(commitSeesNoBlockLeft()) << std::hex << block;
    std::vector<Request> retried = requestsIn(block, block + 0x10000);
    ASSERT_GE(retried.size(), 3u) << std::hex << block;
    EXPECT_TRUE(retried[0] == (Request{FLASH_ERASE, block, 0x10000})) << std::hex << block;
    EXPECT_TRUE(retried[1].command == FLASH_WRITE && retried[2] == (Request{FLASH_ERASE, retried[1].offset, 4096}))
        << std::hex << block;
  }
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

// The part's refusals are judged by what the flash reads back: one that a retry or a later write
// repairs costs nothing; a block that never reads back as written, every byte of it, fails the update.
TEST_F(Update, FlashFaultsFailOnlyWhatStaysWrong) {
  const Bytes& older = RomFile("board.rom");
  const Bytes& newer = RomFile("board-newer.rom");
  uint32_t differing = 0;
  for (uint32_t at = 0x6D1000; at < 0xCC0000 - 4096 && !differing; at += 4096)
    if (std::memcmp(older.data() + at, newer.data() + at, 4096) != 0) differing = at;
  ASSERT_NE(differing, 0u);
  struct Case {
    std::string knob;
    uint32_t result;
    uint8_t postCode;
    uint32_t badBlock, writesAtBadBlock;
  } cases[] = {
      {"flash.fail_write_nth=3", 0, 0xDD, 0, 0},
      {"flash.fail_erase_nth=1", 0, 0xCC, 0, 0},  // a piece of the NVRAM erase, written later
      // Begin and end answered as firmware that writes no status for them does: served.
      {"flash.session_status_untouched=true", 0, 0, 0, 0},
      {"flash.bad_blocks=" + std::to_string(differing), ZUNA_ERR_FLASH_WRITE, 0, differing, 21},
      // The volume header of a region's first block: left out of the retries' verify, not the verdict.
      {"flash.bad_blocks=0x6D0000", ZUNA_ERR_FLASH_WRITE, 0, 0x6D0000, 1},
  };
  for (const Case& c : cases) {
    Boot({}, {c.knob});
    Bytes capsule = Capsule();
    EXPECT_EQ(Install(capsule, FLAG_SET_FTM_ACTIVE), c.result) << c.knob;
    EXPECT_STREQ(ZUNA_message, c.result ? "The flash could not be written. Do not restart; run the update again."
                                        : "BIOS update successfully completed. ")
        << c.knob;
    // The sequence ran to its end either way.
    EXPECT_EQ(Smis(SMI_FLASH_END).size(), 1u) << c.knob;
    if (c.postCode) {
      auto posts = PostCodes();
      EXPECT_NE(std::find(posts.begin(), posts.end(), c.postCode), posts.end()) << c.knob;
    }
    EXPECT_EQ(FtmActiveFlag(board()) != nullptr, c.result == 0) << c.knob;
    if (c.result == 0) {
      EXPECT_EQ(FirstDifferenceFromNewer(Flash()), -1) << c.knob;
      continue;
    }
    EXPECT_EQ(FirstDifferenceFromNewer(Flash()), int64_t(c.badBlock)) << c.knob;
    uint32_t n = 0;
    for (const auto& r : Requests(FLASH_WRITE)) n += r.offset == c.badBlock;
    EXPECT_EQ(n, c.writesAtBadBlock) << c.knob;
  }
}

// Cut at the first request, in the NVRAM erase and inside FV_MAIN: never a success. Cut at the
// closing request, every block was written and read back, and an end that leaves its status byte
// alone was served: the flash holds the new firmware. CMOS 0x6E marks every cut after the first
// request, and FV_US_MAIN is valid only before it was begun or after its signature was committed.
TEST_F(Update, PowerCutsAreNeverASuccess) {
  Boot();
  Bytes capsule = Capsule();
  Mark();
  ASSERT_EQ(Install(capsule), 0u);
  // Each flash request counted as the cut knob counts them, with the last POST code before it.
  uint32_t requests = 0, inNvramErase = 0, inFvMain = 0;
  uint8_t post = 0;
  for (const auto& a : board().machine().log().since(mark)) {
    if (a.kind == AccessKind::PortWrite && a.address == 0x80) post = uint8_t(a.value);
    if (a.kind != AccessKind::Smi || a.value < SMI_FLASH_BEGIN || a.value > SMI_FLASH_END) continue;
    ++requests;
    if (post == 0xF0) inNvramErase = requests;  // its last request, after the begin
    if (post == 0xF8 && !inFvMain) inFvMain = requests + 100;
  }
  ASSERT_TRUE(inNvramErase > 1 && inFvMain);
  struct Case {
    uint32_t cut;
    uint8_t mark;
    bool signature;
    uint32_t result;
  } cases[] = {{1, 0, true, ZUNA_ERR_FLASH_WRITE},
               {inNvramErase, 0x5A, true, ZUNA_ERR_FLASH_WRITE},
               {inFvMain, 0x5A, false, ZUNA_ERR_FLASH_WRITE},
               {requests, 0x5A, true, 0}};
  for (const Case& c : cases) {
    Boot({}, {"flash.power_cut_at=" + std::to_string(c.cut)});
    capsule = Capsule();
    EXPECT_EQ(Install(capsule), c.result) << c.cut;
    EXPECT_EQ(board().cmos().byte(0x6E), c.mark) << c.cut;
    EXPECT_EQ(Le32(Flash() + US_MAIN + 40) == 0x4856465Fu, c.signature) << c.cut;
  }
}

// The update pass writes the bytes that the last successful validation pass accepted, as it left
// them, and nothing else; the refusal comes before the first flash request.
TEST_F(Update, OnlyTheValidatedImageIsWritten) {
  Boot();
  // The check merges the board's records into the buffer it accepts, which is then no longer the
  // capsule as signed: each check starts from the capsule as built.
  const Bytes built = Capsule();
  Bytes capsule = built;
  const char* refused = "The image is not the one validated. Check it again before the update.";
  // A process of its own over a board whose firmware holds the capsule that another one handed it.
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), 0u);
  tamarack_forget_state();
  EXPECT_EQ(ZUNA_update_bios_firmware(capsule.data(), 0, 0), ZUNA_ERR_NOT_VALIDATED);
  EXPECT_STREQ(ZUNA_message, refused);
  capsule = built;
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), 0u);
  Bytes changed = capsule;
  changed[0x1000 + 0x700000] ^= 0x01;
  EXPECT_EQ(ZUNA_update_bios_firmware(changed.data(), 0, 0), ZUNA_ERR_NOT_VALIDATED);
  EXPECT_STREQ(ZUNA_message, refused);
  for (uint8_t v : {SMI_FLASH_BEGIN, SMI_FLASH_ERASE, SMI_FLASH_WRITE, SMI_FLASH_END})
    EXPECT_TRUE(Smis(v).empty()) << int(v);
  EXPECT_EQ(0, std::memcmp(Flash(), RomFile("board.rom").data(), ZUNA_IMAGE_SIZE));
  // The same bytes in another buffer are the validated image.
  capsule = built;
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), 0u);
  Bytes copy = capsule;
  EXPECT_EQ(ZUNA_update_bios_firmware(copy.data(), 0, 0), 0u);
  EXPECT_EQ(FirstDifferenceFromNewer(Flash()), -1);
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

// Every byte a capsule brings is signed, wherever it would reach the flash: a capsule changed in
// any of them is refused by the firmware's verification before the first flash request, the flash
// as it was. The capsule as built installs, the board's own data carried across.
TEST_F(Update, AChangeInAnyByteTheCapsuleBringsIsRefusedWithTheFlashUntouched) {
  const Bytes& newer = RomFile("board-newer.rom");
  Bytes shorterBsa = RomFile("board.rom");
  int64_t bsa = Find(newer, "BSA_", US_MAIN, US_MAIN + 0x40000);
  uint32_t length = Le32(shorterBsa.data() + bsa + 4) - 4;
  std::memcpy(shorterBsa.data() + bsa + 4, &length, 4);
  uint32_t sicf = 0, other = 0;
  for (const auto& r : Records(newer.data() + NVRAM_BLOCK)) {
    uint32_t at = uint32_t(Find(newer, std::string(r.bytes.begin(), r.bytes.begin() + 4).c_str(), NVRAM_BLOCK));
    (r.tag == SICF ? sicf : other) = at;
  }
  ASSERT_TRUE(sicf && other) << "the capsule's record block holds an SICF record and another one";
  constexpr uint32_t header = 0x1000;
  struct Case {
    const char* what;
    uint32_t at;  // in the capsule
    uint32_t flags;
    const Bytes* board;  // the flash the board starts with; null: board.rom
  } cases[] = {
      {"a volume's code", header + 0x700000, 0, nullptr},
      {"the SICF record, merged into the board's records", header + sicf + 9, 0, nullptr},
      {"another record, written with FV_BACKUP", header + other + 8, FLAG_WRITE_FV_BACKUP, nullptr},
      {"FV_BACKUP beside the record block", header + 0x560100, FLAG_WRITE_FV_BACKUP, nullptr},
      {"the BSA_ data, written with FV_US_MAIN", header + uint32_t(bsa) + 8 + 3, FLAG_REPLACE_US_MAIN, nullptr},
      {"the BSA_ data where the board's is of another length", header + uint32_t(bsa) + 8 + 3, 0, &shorterBsa},
      {"the lowest version it declares", 0x20 + 80, 0, nullptr},
  };
  for (const Case& c : cases) {
    const Bytes& rom = c.board ? *c.board : RomFile("board.rom");
    Boot(rom);
    Bytes capsule = Capsule();
    capsule[c.at] ^= 0x01;
    EXPECT_EQ(Install(capsule, c.flags), ZUNA_ERR_SECURE_UPDATE) << c.what;
    EXPECT_STREQ(ZUNA_message, "Security verification failed.") << c.what;
    EXPECT_EQ(0, std::memcmp(Flash(), rom.data(), ZUNA_IMAGE_SIZE)) << c.what;
    capsule[c.at] ^= 0x01;
    EXPECT_EQ(Install(capsule, c.flags), 0u) << c.what;
  }
  Boot();
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule), 0u);
  EXPECT_EQ(FirstDifferenceFromNewer(Flash()), -1);
  EXPECT_EQ(0, std::memcmp(Flash() + bsa, RomFile("board.rom").data() + bsa, 8 + Le32(Flash() + bsa + 4)));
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
  UefiVariable* v = FtmActiveFlag(board());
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

// The regions go out in their fixed order, each after its POST code; every request of the
// sequence reaches the firmware as the flash parameter block and the command port describe it.
TEST_F(Update, WriteSequenceAsTheBoardSeesIt) {
  Boot();
  board().cmos().setByte(0x78, 0x33);
  Bytes capsule = Capsule();
  ASSERT_EQ(Install(capsule), 0u);
  auto posts = PostCodes();
  EXPECT_EQ(posts,
            (std::vector<uint8_t>{0xF0, 0xFE, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8, 0xE1, 0xF9, 0xFA, 0xFB, 0xFC, 0xFF}));
  // The region each POST code announces, and the requests that follow it.
  const std::map<uint8_t, std::vector<const char*>> phases = {
      {0xF0, {"NVRAM", "NVRAM_BACKUP"}},
      {0xFE, {"FV_US_MAIN"}},
      {0xF1, {"FV_BB"}},
      {0xF2, {"FV_FSP_S", "FV_FSP_M", "FV_FSP_T"}},
      {0xF3, {"FV_BB_AFTER_MEMORY_WRAPPER"}},
      {0xF4, {"FV_DATA"}},
      {0xF5, {"FV_US_MR_ROM"}},
      {0xF8, {"FV_MAIN"}},
      {0xE1, {"FV_BACKUP"}},
      {0xFA, {"NVRAM_BACKUP"}},
      {0xFB, {"NVRAM"}},
      {0xFC, {"FV_US_MAIN"}},
  };
  auto inside = [&phases](uint8_t post, uint32_t offset) {
    REGION r{};
    auto it = phases.find(post);
    if (it == phases.end()) return false;
    for (const char* name : it->second)
      if (find_region(name, r) && offset >= r.offset && offset < r.offset + r.size) return true;
    return false;
  };
  int64_t lastPort = -1;
  size_t requests = 0, closing = 0;
  std::vector<Access> log = board().machine().log().since(mark);
  for (size_t i = 0; i < log.size(); ++i) {
    const Access& a = log[i];
    if (a.kind == AccessKind::PortWrite && a.address == board::FLASH_COMMAND_PORT) lastPort = int64_t(a.value);
    if (a.kind != AccessKind::Smi || a.value < SMI_FLASH_BEGIN || a.value > SMI_FLASH_END) continue;
    // The command port names an erase or write just before it.
    if (a.value == SMI_FLASH_ERASE || a.value == SMI_FLASH_WRITE) {
      EXPECT_EQ(lastPort, int64_t(a.value)) << requests;
    }
    if (a.value == SMI_FLASH_END) {
      // CMOS 0x78 is cleared just before the closing request: the last port writes before it.
      std::vector<std::pair<uint64_t, uint64_t>> writes;
      for (size_t j = i; j-- > 0 && writes.size() < 2;)
        if (log[j].kind == AccessKind::PortWrite && log[j].address != SMI_PORT)
          writes.insert(writes.begin(), {log[j].address, log[j].value});
      EXPECT_EQ(writes, (std::vector<std::pair<uint64_t, uint64_t>>{{0x70, 0x78}, {0x71, 0}}));
      ++closing;
    }
    lastPort = -1;
    ++requests;
  }
  EXPECT_EQ(closing, 1u);
  EXPECT_EQ(board().cmos().byte(0x78), 0);
  for (uint8_t command : {FLASH_ERASE, FLASH_WRITE}) {
    for (size_t i : RequestIndices(command)) {
      uint32_t offset = progress.records[i].offset;
      EXPECT_TRUE(inside(progress.postBefore[i], offset))
          << std::hex << "post 0x" << int(progress.postBefore[i]) << " offset 0x" << offset;
    }
  }

  for (size_t i = 0; i < progress.records.size(); ++i) {
    const FLASH_CALLBACK_RECORD& r = progress.records[i];
    uint32_t offset = r.offset, count = r.count, checksum = r.checksum, buffer = r.buffer;
    // CMOS 0x6E marks the sequence from before its first erase on; 0 once it ended.
    if (r.command != FLASH_BEGIN) {
      EXPECT_EQ(progress.updateMark[i], 0x5A) << i;
    }
    if (r.command != FLASH_WRITE) continue;
    // The merge flag rides only with the merged record block; the next callback sees what the
    // write left in the parameter block.
    bool merged = offset >= NVRAM_BLOCK && offset < NVRAM_BLOCK + NVRAM_BLOCK_SIZE;
    ASSERT_LT(i + 1, progress.records.size());
    EXPECT_EQ(progress.paramFlagsBefore[i + 1], merged ? FLASH_REQUEST_MERGED_NVRAM : 0u) << std::hex << offset;
    // What the callback describes is what the firmware was handed.
    EXPECT_EQ(buffer, uint32_t(FW_FLASH_DATA_ADDRESS));
    EXPECT_EQ(checksum, progress.dataChecksum[i]) << std::hex << offset;
    EXPECT_EQ(count, offset == US_MAIN + 40 ? 4u : 4096u) << std::hex << offset;
    EXPECT_EQ(offset % (count == 4 ? 4 : 4096), 0u);
  }
  EXPECT_EQ(board().cmos().byte(0x6E), 0);
}

// With FLAG_WRITE_FV_BACKUP the region goes out as the image has it, without the merge; with
// FLAG_REPLACE_US_MAIN the image's own BSA_ data is written, and with selected regions too, the
// volume is written and its signature committed.
TEST_F(Update, BackupAndUsMainFlags) {
  const Bytes& newer = RomFile("board-newer.rom");
  REGION backup{};
  ASSERT_TRUE(find_region("FV_BACKUP", backup));
  struct Case {
    uint32_t flags;
    std::vector<uint8_t> posts;
  } cases[] = {
      {FLAG_WRITE_FV_BACKUP, {0xF0, 0xFE, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8, 0xE2, 0xF9, 0xFA, 0xFB, 0xFC, 0xFF}},
      {FLAG_REPLACE_US_MAIN, {0xF0, 0xFE, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF8, 0xE1, 0xF9, 0xFA, 0xFB, 0xFC, 0xFF}},
      {FLAG_REPLACE_US_MAIN | FLAG_SELECTED_REGIONS, {0xF0, 0xFE, 0xE1, 0xFC, 0xFF}},
  };
  for (const Case& c : cases) {
    Boot();
    Bytes capsule = Capsule();
    ASSERT_EQ(Install(capsule, c.flags), 0u) << std::hex << c.flags;
    EXPECT_EQ(PostCodes(), c.posts) << std::hex << c.flags;
    bool writeBackup = c.flags & FLAG_WRITE_FV_BACKUP;
    EXPECT_EQ(0 == std::memcmp(Flash() + backup.offset, newer.data() + backup.offset, backup.size), writeBackup);
    if (c.flags & FLAG_REPLACE_US_MAIN) {
      EXPECT_EQ(0, std::memcmp(Flash() + US_MAIN, newer.data() + US_MAIN, 0x40000)) << std::hex << c.flags;
    }
    for (size_t i = 0; writeBackup && i + 1 < progress.records.size(); ++i) {
      if (progress.records[i].command == FLASH_WRITE) {
        EXPECT_EQ(progress.paramFlagsBefore[i + 1], 0u);
      }
    }
  }
}

TEST(VerifyPrefix, VolumeHeaders) {
  // A firmware volume header: "_FVH" at 40, its length at 48, the extension header's offset at 52.
  auto volume = [](uint16_t headerLength, uint16_t extension, uint32_t extensionSize) {
    Bytes chunk(4096, 0xAA);
    std::memcpy(chunk.data() + 40, "_FVH", 4);
    std::memcpy(chunk.data() + 48, &headerLength, 2);
    std::memcpy(chunk.data() + 52, &extension, 2);
    if (extension && extension + 20u <= chunk.size()) std::memcpy(chunk.data() + extension + 16, &extensionSize, 4);
    return chunk;
  };
  struct Case {
    const char* what;
    Bytes chunk;
    uint32_t size, prefix;
  } cases[] = {
      {"no volume", Bytes(4096, 0), 4096, 0},
      {"no extension header", volume(0x48, 0, 0), 4096, 0x48 + 24},
      {"extension header", volume(0x48, 0x48, 0x14), 4096, 0x48 + 0x14 + 24},
      {"extension header past the chunk", volume(0x48, 4090, 0), 4096, 0x48 + 24},
      {"extension ends at the chunk's edge", volume(0x48, 4096 - 20, 0x100), 4096, 0x48 + 0x100 + 24},
      {"prefix as long as the chunk", volume(0x48, 0x48, 4096), 4096, 4096},
      {"chunk shorter than a header", volume(0x48, 0, 0), 55, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_prefix(c.chunk.data(), c.size), c.prefix) << c.what;
}

}  // namespace

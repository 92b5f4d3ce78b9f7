#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "board/board.h"
#include "board/tests/firmware_driver.h"
#include "board/tests/verified_update.h"

using namespace board;
using namespace board::test;

namespace {

// The part as the flash service drives it once it served a request: the device's own behaviour,
// whatever the service admits. Reads still go through the service.
struct PartCaller : FlashCaller {
  SpiFlash& part;
  uint8_t erase(uint32_t offset, uint32_t count) {
    return part.erase(offset, count) ? FLASH_STATUS_OK : FLASH_STATUS_REFUSED;
  }
  uint8_t write(uint32_t offset, const std::vector<uint8_t>& bytes) {
    return part.program(offset, bytes.data(), uint32_t(bytes.size())) ? FLASH_STATUS_OK : FLASH_STATUS_REFUSED;
  }
};

std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (uint32_t i = 0; i < size; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

}  // namespace

TEST(SpiFlash, WindowMapsDirectlySoWritesShowThroughAnOpenMapping) {
  Board b({.settings = {"flash.erased=true"}});
  Machine& m = b.machine();
  Mapped window(m, FLASH_BASE, FLASH_SIZE);
  ASSERT_EQ(window.get(), b.flash().contents());
  EXPECT_EQ(window[0x123456], FLASH_ERASED);
  PartCaller flash{{m}, b.flash()};
  auto bytes = pattern(FLASH_SECTOR_SIZE, 3);
  EXPECT_EQ(flash.erase(0x564000, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
  EXPECT_EQ(flash.write(0x564000, bytes), FLASH_STATUS_OK);
  EXPECT_EQ(std::memcmp(window.get() + 0x564000, bytes.data(), bytes.size()), 0);
  // A read request copies the part into the data buffer.
  EXPECT_EQ(flash.request(SMI_FLASH_READ, 0x564010, 16), FLASH_STATUS_OK);
  EXPECT_EQ(readPhysical(m, FW_FLASH_DATA_ADDRESS, 16), std::vector<uint8_t>(bytes.begin() + 16, bytes.begin() + 32));
  EXPECT_EQ(b.flashCommandPort().latch(), SMI_FLASH_READ);
}

TEST(SpiFlash, TheWindowCannotBeWrittenThroughTheBusOrAMapping) {
  Board b({.settings = {"flash.erased=true"}});
  Machine& m = b.machine();
  m.memory().write(FLASH_BASE + 0x10, 4, 0);
  EXPECT_EQ(m.memory().read(FLASH_BASE + 0x10, 4), 0xFFFFFFFFu);
  Mapped window(m, FLASH_BASE, FLASH_SIZE);
  uint8_t* p = window.get();
  EXPECT_DEATH({ *reinterpret_cast<volatile uint8_t*>(p + 0x10) = 0; }, "");
}

TEST(SpiFlash, ProgrammingClearsBitsOnlyAsNorFlashDoes) {
  Board b({.settings = {"flash.erased=true"}});
  PartCaller flash{{b.machine()}, b.flash()};
  EXPECT_EQ(flash.write(0x1000, {0xF0, 0x0F}), FLASH_STATUS_OK);
  EXPECT_EQ(flash.write(0x1000, {0x3C, 0xFF}), FLASH_STATUS_OK);  // without an erase
  EXPECT_EQ(b.flash().contents()[0x1000], 0x30);
  EXPECT_EQ(b.flash().contents()[0x1001], 0x0F);
  EXPECT_EQ(flash.erase(0x1800, 1), FLASH_STATUS_OK);  // the whole sector the byte lies in
  EXPECT_EQ(b.flash().contents()[0x1000], FLASH_ERASED);
}

TEST(SpiFlash, CostModelChargesTheClockAndCountsWork) {
  Board b;
  Machine& m = b.machine();
  PartCaller flash{{m}, b.flash()};
  uint64_t t0 = m.clock().now();
  EXPECT_EQ(flash.erase(0x10000, 4 * FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
  EXPECT_EQ(m.clock().now() - t0, 4u * 45);
  t0 = m.clock().now();
  ASSERT_EQ(flash.write(0x10000, pattern(FLASH_SECTOR_SIZE, 1)), FLASH_STATUS_OK);
  EXPECT_EQ(m.clock().now() - t0, 11u);  // 16 pages of 0.7 ms; the 0.2 ms carries over
  ASSERT_EQ(flash.request(SMI_FLASH_READ, 0, FLASH_DATA_SIZE), FLASH_STATUS_OK);
  const SpiFlash::Counters& c = b.flash().counters();
  EXPECT_EQ(c.sectorsErased, 4u);
  EXPECT_EQ(c.erases, 4u);
  EXPECT_EQ(c.pagesProgrammed, 16u);
  EXPECT_EQ(c.bytesRead, FLASH_DATA_SIZE);
  EXPECT_EQ(c.reads, 1u);
  EXPECT_EQ(c.readUs, (FLASH_DATA_SIZE * 8 + FLASH_READ_OVERHEAD_BITS) / 50);
  EXPECT_EQ(c.busyUs, 4u * 45000 + 16 * 700 + c.readUs);
  EXPECT_EQ(c.busyUs, c.readUs + c.eraseUs + c.programUs);
}

TEST(SpiFlash, EraseUsesABlockEraseForEveryAligned64KbBlockItCovers) {
  struct Row {
    uint32_t offset, count;
    uint64_t erases, sectors, us;
  };
  const Row rows[] = {
      {0x20000, 0x11000, 2, 17, 150000 + 45000},  // a block and the sector after it
      {0x21000, 0x10000, 16, 16, 16 * 45000},     // as long as a block, but across two
      {0x30000, 0x20000, 2, 32, 2 * 150000},
  };
  for (const Row& r : rows) {
    Board b;
    PartCaller flash{{b.machine()}, b.flash()};
    ASSERT_EQ(flash.erase(r.offset, r.count), FLASH_STATUS_OK);
    const SpiFlash::Counters& c = b.flash().counters();
    EXPECT_EQ(c.erases, r.erases) << std::hex << r.offset;
    EXPECT_EQ(c.sectorsErased, r.sectors) << std::hex << r.offset;
    EXPECT_EQ(c.eraseUs, r.us) << std::hex << r.offset;
  }
}

TEST(SpiFlash, PagesOfAllOnesGetNoPageProgram) {
  Board b;
  PartCaller flash{{b.machine()}, b.flash()};
  std::vector<uint8_t> block(FLASH_SECTOR_SIZE, FLASH_ERASED);
  block[0x10] = 0x12;   // page 0
  block[0x2FF] = 0x34;  // the last byte of page 2
  ASSERT_EQ(flash.write(0x40000, block), FLASH_STATUS_OK);
  EXPECT_EQ(b.flash().counters().pagesProgrammed, 2u);
  EXPECT_EQ(b.flash().counters().programUs, 2u * 700);
  EXPECT_EQ(std::memcmp(b.flash().contents() + 0x40000, block.data(), block.size()), 0);
  // A request of nothing but 0xFF is still a request: the fault knobs count it.
  ASSERT_EQ(flash.write(0x41000, std::vector<uint8_t>(FLASH_SECTOR_SIZE, FLASH_ERASED)), FLASH_STATUS_OK);
  EXPECT_EQ(b.flash().counters().pagesProgrammed, 2u);
}

TEST(SpiFlash, WindowReadsFetchEachPageOnceUntilThePartChangesIt) {
  Board b;
  Machine& m = b.machine();
  PartCaller flash{{m}, b.flash()};
  Mapped window(m, FLASH_BASE, FLASH_SIZE);
  const volatile uint8_t* p = window.get();
  const SpiFlash::Counters& c = b.flash().counters();
  const uint64_t pageUs = (FLASH_SECTOR_SIZE * 8 + FLASH_READ_OVERHEAD_BITS) / 50;
  EXPECT_EQ(p[0x123456], FLASH_ERASED);
  EXPECT_EQ(p[0x123FFF], FLASH_ERASED);  // the same page
  EXPECT_EQ(c.reads, 1u);
  EXPECT_EQ(c.bytesRead, FLASH_SECTOR_SIZE);
  EXPECT_EQ(c.readUs, pageUs);
  (void)p[0x124000];
  EXPECT_EQ(c.reads, 2u);
  // The part programs the first page: the window reads it from the part again, and only it.
  ASSERT_EQ(flash.write(0x123000, {0x5A}), FLASH_STATUS_OK);
  EXPECT_EQ(p[0x123000], 0x5A);
  (void)p[0x124000];
  EXPECT_EQ(c.reads, 3u);
  // A service read costs its own command and leaves the window's pages as they were.
  ASSERT_EQ(flash.request(SMI_FLASH_READ, 0x125000, 16), FLASH_STATUS_OK);
  (void)p[0x125000];
  EXPECT_EQ(c.reads, 5u);
  EXPECT_EQ(c.busyUs, c.readUs + c.programUs);
  // The time reaches the board's clock with the part's next command.
  uint64_t t0 = m.clock().now();
  ASSERT_EQ(flash.erase(0x200000, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
  EXPECT_GE(m.clock().now() - t0, 45u + 1);
}

// Started again without a state directory, or made after another part went away, a part
// holds what a new one holds, whatever the last one erased or programmed.
TEST(SpiFlash, APartStartedAgainOrMadeAfterAnotherHoldsWhatANewPartHolds) {
  auto whole = [](Board& b) { return std::vector<uint8_t>(b.flash().contents(), b.flash().contents() + FLASH_SIZE); };
  std::vector<uint8_t> fresh;
  {
    Board b;
    fresh = whole(b);
    PartCaller flash{{b.machine()}, b.flash()};
    ASSERT_EQ(flash.erase(0xFF0000, FLASH_BLOCK_SIZE), FLASH_STATUS_OK);
    ASSERT_EQ(flash.write(0x123000, {0x00, 0x11}), FLASH_STATUS_OK);
    b.flash().powerOn();
    EXPECT_TRUE(whole(b) == fresh);
    ASSERT_EQ(flash.erase(0xFE0000, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
  }
  {
    Board erased({.settings = {"flash.erased=true"}});
    std::vector<uint8_t> bytes = whole(erased);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v == FLASH_ERASED; }));
    PartCaller flash{{erased.machine()}, erased.flash()};
    ASSERT_EQ(flash.write(0x400000, {0x12}), FLASH_STATUS_OK);
  }
  Board b;
  EXPECT_EQ(b.flash().counters().reads, 0u);
  EXPECT_TRUE(whole(b) == fresh);
  EXPECT_EQ(b.flash().counters().reads, FLASH_SIZE / FLASH_SECTOR_SIZE);  // every page fetched again
}

// Refilled with the board on, a part holds what a new one holds; the window fetches again only
// the pages that were written back, and the fault knobs count from the first operation again.
TEST(SpiFlash, ARefilledPartFetchesAgainOnlyThePagesWrittenBack) {
  Board b({.settings = {"flash.fail_erase_nth=2"}});
  std::vector<uint8_t> fresh(b.flash().contents(), b.flash().contents() + FLASH_SIZE);
  Mapped window(b.machine(), FLASH_BASE, FLASH_SIZE);
  const volatile uint8_t* p = window.get();
  PartCaller flash{{b.machine()}, b.flash()};
  ASSERT_EQ(flash.erase(0x20000, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
  ASSERT_EQ(flash.write(0x20000, {0x12}), FLASH_STATUS_OK);
  (void)p[0x10000];
  EXPECT_EQ(p[0x20000], 0x12);

  b.flash().refill();
  const SpiFlash::Counters& c = b.flash().counters();
  (void)p[0x10000];
  EXPECT_EQ(c.reads, 0u);
  EXPECT_EQ(p[0x20000], fresh[0x20000]);
  EXPECT_EQ(c.reads, 1u);
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), b.flash().contents()));
  EXPECT_EQ(flash.erase(0x30000, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
  EXPECT_EQ(flash.erase(0x30000, FLASH_SECTOR_SIZE), FLASH_STATUS_REFUSED);
}

TEST(SpiFlash, RequestsOutsideThePartOrTheBufferAreRefused) {
  Board b;
  FlashCaller flash{b.machine()};
  struct Row {
    uint8_t command;
    uint32_t offset, count;
    uint8_t status;
  };
  const Row rows[] = {
      {SMI_FLASH_ERASE, FLASH_SIZE, FLASH_SECTOR_SIZE, FLASH_STATUS_BAD_RANGE},
      {SMI_FLASH_WRITE, FLASH_SIZE - 4, 8, FLASH_STATUS_BAD_RANGE},
      {SMI_FLASH_READ, 0, FLASH_DATA_SIZE + 1, FLASH_STATUS_BAD_RANGE},
      {SMI_FLASH_ERASE, 0, 0, FLASH_STATUS_BAD_RANGE},
  };
  for (const Row& r : rows) EXPECT_EQ(flash.request(r.command, r.offset, r.count), r.status) << r.offset;
  flash.data = FLASH_BASE;  // a data buffer the firmware may not write
  EXPECT_EQ(flash.request(SMI_FLASH_READ, 0, 16), FLASH_STATUS_BAD_BUFFER);
  EXPECT_EQ(b.flash().counters().sectorsErased + b.flash().counters().pagesProgrammed, 0u);
}

TEST(SpiFlash, ContentsPersistAndARomImageSeedsAnEmptyState) {
  std::string dir = freshDirectory("flash-state");
  std::string image = dir + "/rom.bin";
  {
    std::vector<uint8_t> rom(FLASH_SIZE, 0x5A);
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
  }
  {
    Board b({.settings = {"flash.rom_image=" + image}, .stateDirectory = dir});
    EXPECT_EQ(b.flash().contents()[0], 0x5A);
    PartCaller flash{{b.machine()}, b.flash()};
    ASSERT_EQ(flash.erase(0, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
    ASSERT_EQ(flash.write(0, {1, 2, 3}), FLASH_STATUS_OK);
  }
  // The state wins over the image from now on.
  Board b({.settings = {"flash.rom_image=" + image}, .stateDirectory = dir});
  EXPECT_EQ(b.flash().contents()[2], 3);
  EXPECT_EQ(b.flash().contents()[3], FLASH_ERASED);
  EXPECT_EQ(b.flash().contents()[FLASH_SECTOR_SIZE], 0x5A);

  std::filesystem::resize_file(image, FLASH_SIZE - 1);
  EXPECT_THROW(Board({.settings = {"flash.rom_image=" + image}}), std::runtime_error);
}

TEST(FlashService, FaultKnobsRefuseTheNthEraseAndWriteAndSpoilABlock) {
  constexpr uint32_t at = 0x6D1000;  // FV_MAIN
  std::vector<uint8_t> rom = image("TRV01"), next = rom;
  auto bytes = pattern(FLASH_SECTOR_SIZE, 9);
  for (uint32_t block : {at, at + 0x1000, at + 0x2000}) std::copy(bytes.begin(), bytes.end(), next.begin() + block);
  Board b({.settings = {"flash.rom_image=" + romFile(rom), "flash.fail_erase_nth=2", "flash.fail_write_nth=1,3",
                        "flash.bad_blocks=0x6D3000"}});
  FlashCaller flash{b.machine()};
  ASSERT_EQ(beginVerifiedUpdate(b.machine(), next), FLASH_STATUS_OK);
  EXPECT_EQ(flash.erase(at, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
  EXPECT_EQ(flash.erase(at + 0x1000, FLASH_SECTOR_SIZE), FLASH_STATUS_REFUSED);
  EXPECT_EQ(flash.write(at, bytes), FLASH_STATUS_REFUSED);
  EXPECT_EQ(b.flash().contents()[at], FLASH_ERASED);
  EXPECT_EQ(flash.write(at, bytes), FLASH_STATUS_OK);
  EXPECT_EQ(flash.write(at + 0x1000, bytes), FLASH_STATUS_REFUSED);
  // The worn block takes the write but never reads back what was written.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(flash.erase(at + 0x2000, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
    ASSERT_EQ(flash.write(at + 0x2000, bytes), FLASH_STATUS_OK);
    EXPECT_NE(std::memcmp(b.flash().contents() + at + 0x2000, bytes.data(), bytes.size()), 0);
  }
}

TEST(FlashService, PowerCutStopsEveryServiceAndKeepsFlashAndStateAsTheyWere) {
  std::string dir = freshDirectory("power-cut");
  std::vector<uint8_t> before;
  {
    std::vector<uint8_t> rom = image("TRV01"), next = rom;
    next[0x500000] = 0x11, next[0x500001] = 0x22, next[0x500002] = 0x33;
    Board b({.settings = {"flash.rom_image=" + romFile(rom), "flash.power_cut_at=4"}, .stateDirectory = dir});
    Machine& m = b.machine();
    FlashCaller flash{m};
    m.portWrite(CMOS_INDEX, 1, 0x6E);
    m.portWrite(CMOS_DATA, 1, 0x5A);
    ASSERT_EQ(beginVerifiedUpdate(m, next), FLASH_STATUS_OK);
    EXPECT_EQ(flash.erase(0x500000, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
    EXPECT_EQ(flash.write(0x500000, {0x11, 0x22}), FLASH_STATUS_OK);
    EXPECT_EQ(flash.write(0x500002, {0x33}), 0xEE);  // the 4th request: never answered
    EXPECT_TRUE(b.firmware().powerLost());
    EXPECT_TRUE(m.events().contains("power lost at flash request 4"));
    EXPECT_EQ(flash.erase(0x500000, FLASH_SECTOR_SIZE), 0xEE);
    before.assign(b.flash().contents(), b.flash().contents() + 0x500010);
    EXPECT_EQ(b.flash().contents()[0x500002], FLASH_ERASED);
    // Nor does a variable write reach the store.
    uint8_t block[MAILBOX_REQUEST_SIZE] = {};
    putLe32(block + MAILBOX_LENGTH, 1);
    putLe32(block + MAILBOX_VALUE, 1);
    putLe32(block + MAILBOX_COMMAND, MAILBOX_WRITE);
    writePhysical(m, RAMB_ADDRESS, block, sizeof block);
    raiseSmi(m, SMI_VARIABLE_MAILBOX);
    EXPECT_EQ(b.firmware().mailbox().requests(), 0u);
    // The program that was updating still runs on the host and clears its CMOS mark; the board
    // is off, so the battery keeps the mark.
    m.portWrite(CMOS_INDEX, 1, 0x6E);
    m.portWrite(CMOS_DATA, 1, 0);
  }
  Board again({.stateDirectory = dir});
  EXPECT_EQ(again.cmos().byte(0x6E), 0x5A);
  EXPECT_EQ(std::memcmp(again.flash().contents(), before.data(), before.size()), 0);
  EXPECT_EQ(again.flash().contents()[0x500000], 0x11);
}

TEST(FlashService, ClearNvResetsTheVariablesToTheFirmwareDefaults) {
  Board b;
  Machine& m = b.machine();
  b.firmware().variables().find(u"Setup", guidFromText(SETUP_GUID))->data[2] = 1;
  FlashCaller flash{m};
  writePhysical(m, FW_FLASH_DATA_ADDRESS, FLASH_CLEAR_NV_TEXT, sizeof FLASH_CLEAR_NV_TEXT);
  {
    Mapped p(m, FW_FLASH_PARAMS_ADDRESS, sizeof(FlashParams));
    p.put32(offsetof(FlashParams, buffer), FW_FLASH_DATA_ADDRESS);
    p.put32(offsetof(FlashParams, offset), 0);
    p.put32(offsetof(FlashParams, count), 0);
  }
  flash.smi(SMI_FLASH_READ);
  EXPECT_TRUE(m.events().contains("firmware: NVRAM cleared, variables back to defaults"));
  EXPECT_EQ(b.firmware().variables().find(u"Setup", guidFromText(SETUP_GUID))->data[2], 0);
  EXPECT_EQ(b.flash().counters().bytesRead, 0u);
}

TEST(FlashService, AStateDirectoryThatCannotBeWrittenFailsTheRequestNotTheBoard) {
  std::string dir = freshDirectory("unwritable-state");
  std::vector<uint8_t> rom = image("TRV01"), next = rom;
  next[0x6D0100] = 0;
  Board b({.settings = {"flash.rom_image=" + romFile(rom)}, .stateDirectory = dir});
  ASSERT_EQ(beginVerifiedUpdate(b.machine(), next), FLASH_STATUS_OK);
  // Whatever the user's rights, nothing can write a file where a directory stands.
  for (const char* name : {"/flash.bin", "/variables.bin"}) {
    std::filesystem::remove(dir + name);
    std::filesystem::create_directory(dir + name);
  }
  FlashCaller flash{b.machine()};
  EXPECT_EQ(flash.erase(0x6D0000, FLASH_SECTOR_SIZE), FLASH_STATUS_REFUSED);
  EXPECT_EQ(flash.write(0x6D0100, {0}), FLASH_STATUS_REFUSED);
  bool saved = b.firmware().variables().set(u"X", guidFromText(SETUP_GUID), VAR_NV_BS_RT, {1});
  EXPECT_FALSE(saved);
  EXPECT_GE(b.machine().events().entries().size(), 3u);
}

namespace {

std::vector<uint8_t> flashCopy(Board& b) { return {b.flash().contents(), b.flash().contents() + FLASH_SIZE}; }

}  // namespace

// Erases and writes serve only the update of the capsule the secure-update service verified,
// between the begin that follows its verification and the end, over the regions an update writes
// and with the capsule's bytes; every other request is refused with its status and changes nothing.
TEST(FlashService, ErasesAndWritesServeOnlyTheUpdateOfAVerifiedCapsule) {
  constexpr uint32_t at = 0x6D1000;  // FV_MAIN
  std::vector<uint8_t> rom = image("TRV01"), next = rom;
  auto bytes = pattern(FLASH_SECTOR_SIZE, 5);
  std::copy(bytes.begin(), bytes.end(), next.begin() + at);
  Board b({.settings = {"flash.rom_image=" + romFile(rom)}});
  Machine& m = b.machine();
  FlashCaller flash{m};
  SecureCaller secure{m};
  std::vector<uint8_t> before = flashCopy(b);
  auto refusedUntouched = [&](const char* what, uint8_t status, uint8_t expected) {
    EXPECT_EQ(status, expected) << what;
    EXPECT_TRUE(flashCopy(b) == before) << what;
  };
  auto erase = [&] { return flash.erase(at, FLASH_SECTOR_SIZE); };
  auto write = [&] { return flash.write(at, bytes); };

  refusedUntouched("begin, nothing verified", flash.session(SMI_FLASH_BEGIN), FLASH_STATUS_NO_UPDATE);
  refusedUntouched("erase, nothing verified", erase(), FLASH_STATUS_NO_UPDATE);
  refusedUntouched("write, nothing verified", write(), FLASH_STATUS_NO_UPDATE);
  flash.session(SMI_FLASH_END);
  ASSERT_TRUE(secure.load(unsignedCapsule(next)));
  ASSERT_EQ(secure.verify(2), VERIFY_NOT_SIGNED);
  refusedUntouched("begin, verification refused", flash.session(SMI_FLASH_BEGIN), FLASH_STATUS_NO_UPDATE);
  refusedUntouched("erase, verification refused", erase(), FLASH_STATUS_NO_UPDATE);
  ASSERT_TRUE(secure.load(capsule(next)));
  ASSERT_EQ(secure.verify(2), VERIFY_ACCEPTED);
  refusedUntouched("erase, verified but no begin since", erase(), FLASH_STATUS_NO_UPDATE);

  ASSERT_EQ(flash.session(SMI_FLASH_BEGIN), FLASH_STATUS_OK);
  refusedUntouched("erase in ME", flash.erase(0x100000, FLASH_SECTOR_SIZE), FLASH_STATUS_NO_UPDATE);
  refusedUntouched("erase in IGD", flash.erase(0x580000, FLASH_SECTOR_SIZE), FLASH_STATUS_NO_UPDATE);
  refusedUntouched("erase in FV_EVENT_LOG", flash.erase(0x57F000, 2), FLASH_STATUS_NO_UPDATE);
  refusedUntouched("write in ME", flash.write(0x100000, {0x00}), FLASH_STATUS_NO_UPDATE);
  auto other = bytes;
  other[100] ^= 0x40;
  refusedUntouched("write, one byte not the capsule's", flash.write(at, other), FLASH_STATUS_NOT_CAPSULE);
  EXPECT_EQ(erase(), FLASH_STATUS_OK);
  EXPECT_EQ(flash.erase(0x6E0000, FLASH_BLOCK_SIZE), FLASH_STATUS_OK);  // a 64 KB block of the update
  EXPECT_EQ(write(), FLASH_STATUS_OK);
  // 0xFF programs nothing: a volume's signature is written erased first, its bytes last.
  EXPECT_EQ(flash.write(at + FLASH_SECTOR_SIZE, std::vector<uint8_t>(64, FLASH_ERASED)), FLASH_STATUS_OK);
  EXPECT_EQ(std::memcmp(b.flash().contents() + at, bytes.data(), bytes.size()), 0);
  before = flashCopy(b);
  // A chunk that arrives spoils the verified capsule for the update under way.
  ASSERT_TRUE(secure.chunk(capsule(next), 0, CHUNK_MAX));
  refusedUntouched("erase, the capsule loaded again", erase(), FLASH_STATUS_NO_UPDATE);
  ASSERT_TRUE(secure.load(capsule(next)));
  ASSERT_EQ(secure.verify(4), VERIFY_ACCEPTED);
  ASSERT_EQ(flash.session(SMI_FLASH_BEGIN), FLASH_STATUS_OK);
  EXPECT_EQ(flash.session(SMI_FLASH_END), FLASH_STATUS_OK);
  refusedUntouched("erase after the end", erase(), FLASH_STATUS_NO_UPDATE);
}

// The board's own data an update carries: the BSA_ block and the NVRAM record block may be
// written as the capsule brings them or, the whole stretch, as the flash held them at the begin
// (the records merged with the capsule's SICF record); nothing in between.
TEST(FlashService, TheBoardsOwnDataIsWrittenOnlyAsTheFlashHeldIt) {
  constexpr uint32_t bsa = 0x690060, records = board_identity::NVRAM_RECORD_BLOCK;
  auto withBoardData = [&](const char* serial, std::vector<uint8_t> block) {
    std::vector<uint8_t> rom = image("TRV01");
    std::memcpy(&rom[bsa], "BSA_\x0C\x00\x00\x00", 8);
    std::memcpy(&rom[bsa + 8], serial, 12);
    std::copy(block.begin(), block.end(), rom.begin() + records);
    return rom;
  };
  auto recordBlock = [](const std::vector<std::pair<const char*, const char*>>& list) {
    std::vector<uint8_t> block(board_identity::NVRAM_RECORD_BLOCK_SIZE, FLASH_ERASED);
    std::memcpy(block.data(), "NVRB\x01\x00\x00\x00", 8);
    size_t at = 8;
    for (auto [tag, data] : list) {
      uint32_t length = uint32_t(std::strlen(data));
      std::memcpy(&block[at], tag, 4);
      putLe32(&block[at + 4], length);
      std::memcpy(&block[at + 8], data, length);
      at += 8 + ((length + 3) & ~3u);
    }
    return block;
  };
  std::vector<uint8_t> flashBlock = recordBlock({{"BRDS", "KS7P1-260042"}, {"SICF", "old settings"}});
  std::vector<uint8_t> capsuleBlock = recordBlock({{"SICF", "new settings"}, {"BRDS", "ATTACKER-SN1"}});
  std::vector<uint8_t> merged = recordBlock({{"BRDS", "KS7P1-260042"}, {"SICF", "new settings"}});
  std::vector<uint8_t> rom = withBoardData("KS7P1-260042", flashBlock),
                       next = withBoardData("KS7P1-000000", capsuleBlock);
  std::vector<uint8_t> mixedSerial(rom.begin() + bsa, rom.begin() + bsa + 20);
  std::memcpy(&mixedSerial[8], "KS7P1-000042", 12);
  std::vector<uint8_t> forged = merged;
  std::memcpy(&forged[8 + 8], "ATTACKER-SN1", 12);
  struct Row {
    const char* what;
    uint32_t offset;
    std::vector<uint8_t> bytes;
    uint8_t status;
  } rows[] = {
      {"the capsule's BSA_ block", bsa, {next.begin() + bsa, next.begin() + bsa + 20}, FLASH_STATUS_OK},
      {"the flash's BSA_ block", bsa, {rom.begin() + bsa, rom.begin() + bsa + 20}, FLASH_STATUS_OK},
      {"half of each", bsa, mixedSerial, FLASH_STATUS_NOT_CAPSULE},
      {"the capsule's record block", records, capsuleBlock, FLASH_STATUS_OK},
      {"the merged record block", records, merged, FLASH_STATUS_OK},
      {"the merged block's first 4 KB", records, {merged.begin(), merged.begin() + 4096}, FLASH_STATUS_OK},
      {"the flash's record block", records, flashBlock, FLASH_STATUS_NOT_CAPSULE},
      {"a forged serial record", records, forged, FLASH_STATUS_NOT_CAPSULE},
  };
  for (const Row& r : rows) {
    Board b({.settings = {"flash.rom_image=" + romFile(rom)}});
    FlashCaller flash{b.machine()};
    ASSERT_EQ(beginVerifiedUpdate(b.machine(), next), FLASH_STATUS_OK) << r.what;
    ASSERT_EQ(flash.erase(r.offset & ~(FLASH_SECTOR_SIZE - 1), FLASH_SECTOR_SIZE), FLASH_STATUS_OK) << r.what;
    std::vector<uint8_t> before = flashCopy(b);
    EXPECT_EQ(flash.write(r.offset, r.bytes), r.status) << r.what;
    if (r.status != FLASH_STATUS_OK) {
      EXPECT_TRUE(flashCopy(b) == before) << r.what;
    }
  }
}

// A begin or end leaves its status byte alone with flash.session_status_untouched.
TEST(FlashService, SessionStatusUntouchedKnobLeavesTheByte) {
  std::vector<uint8_t> rom = image("TRV01");
  Board b({.settings = {"flash.rom_image=" + romFile(rom), "flash.session_status_untouched=true"}});
  EXPECT_EQ(beginVerifiedUpdate(b.machine(), rom), 0xEE);
  EXPECT_EQ(FlashCaller{b.machine()}.session(SMI_FLASH_END), 0xEE);
}

// An update whose end finds the capsule's identity block in the flash raises the version floor
// to what the capsule declares; the floor is kept for the next start and published in CMOS, and
// a capsule below it is refused. One that declares nothing leaves the floor.
TEST(SecureUpdateFloor, AnInstalledCapsuleRaisesTheFloorItDeclares) {
  std::string dir = freshDirectory("version-floor");
  std::vector<uint8_t> rom = image("TRV01"), newer = image("TRV01", "Z790 TORVA", "0106");
  const uint32_t sector = kIdentityAt & ~(FLASH_SECTOR_SIZE - 1);
  auto install = [&](Board& b, const std::vector<uint8_t>& next, uint32_t lowest) {
    FlashCaller flash{b.machine()};
    ASSERT_EQ(beginVerifiedUpdate(b.machine(), next, lowest), FLASH_STATUS_OK);
    ASSERT_EQ(flash.erase(sector, FLASH_SECTOR_SIZE), FLASH_STATUS_OK);
    ASSERT_EQ(flash.write(sector, {next.begin() + sector, next.begin() + sector + FLASH_SECTOR_SIZE}), FLASH_STATUS_OK);
    ASSERT_EQ(flash.session(SMI_FLASH_END), FLASH_STATUS_OK);
  };
  auto cmosFloor = [](Machine& m) {
    m.portWrite(CMOS_EXT_INDEX, 1, CMOS_VERSION_FLOOR_MAJOR & 0x7F);
    uint32_t major = m.portRead(CMOS_EXT_DATA, 1);
    m.portWrite(CMOS_EXT_INDEX, 1, CMOS_VERSION_FLOOR_MINOR & 0x7F);
    return major * 100 + m.portRead(CMOS_EXT_DATA, 1);
  };
  {
    Board b({.settings = {"flash.rom_image=" + romFile(rom)}, .stateDirectory = dir});
    EXPECT_EQ(cmosFloor(b.machine()), 104u);  // the factory floor: the current firmware's
    install(b, rom, 0);
    EXPECT_EQ(b.firmware().secureUpdate().floor(), 104u);
    install(b, newer, 105);
    EXPECT_EQ(b.firmware().secureUpdate().floor(), 105u);
  }
  Board b({.stateDirectory = dir});
  EXPECT_EQ(b.firmware().secureUpdate().floor(), 105u);
  EXPECT_EQ(cmosFloor(b.machine()), 105u);
  b.machine().portWrite(CMOS_EXT_INDEX, 1, CMOS_VERSION_FLOOR_MINOR & 0x7F);
  b.machine().portWrite(CMOS_EXT_DATA, 1, 0);  // the published copy cannot be written
  EXPECT_EQ(cmosFloor(b.machine()), 105u);
  SecureCaller secure{b.machine()};
  ASSERT_TRUE(secure.load(capsule(rom)));
  EXPECT_EQ(secure.verify(2), VERIFY_TOO_OLD);
}

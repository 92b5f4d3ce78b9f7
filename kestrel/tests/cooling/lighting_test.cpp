// The lighting items against the firmware's "SetupLedData" bytes: what each reads at load, the
// four-state byte, the blocks a set sends, the S0 freeze and the lock held by the firmware.
#include "kestrel/cooling/lighting.h"

#include <cstring>
#include <memory>

#include "board/firmware/variable_mailbox.h"
#include "board/firmware/variable_store.h"
#include "kestrel/items/chain.h"
#include "kestrel/tests/firmware/firmware_fixture.h"
#include "kestrel/tests/item_calls.h"
#include "win32/trace_sink.h"

using namespace board;
using namespace kestrel;

namespace {

constexpr int32_t UNTOUCHED = 0x5A5A;

const ITEM_INFO LUMO_INFO = {0x13060056, "LUMO WDL", 0, 1, 0, 1, 2, nullptr, 0, 0};
const ITEM_INFO S0_INFO = {0x13060040, "RGB LED S0 Switch", 0, 1, 0, 1, 2, nullptr, 0, 0};
const ITEM_INFO S5_INFO = {0x13060044, "RGB LED S5 Switch", 0, 1, 0, 1, 2, nullptr, 0, 0};

struct LightingTest : FirmwareTest {
  using FirmwareTest::FirmwareTest;
  std::unique_ptr<C_LUMO_WDL_ITEM> lumo;
  std::unique_ptr<C_RGB_LED_S0_ITEM> s0;
  std::unique_ptr<C_RGB_LED_S5_ITEM> s5;
  void SetUp() override {
    FirmwareTest::SetUp();
    RecordMailboxRequests();
  }

  void TearDown() override {
    g_pLumoWdl = nullptr;
    FirmwareTest::TearDown();
  }

  std::vector<uint8_t>& Bytes() {
    Guid guid;
    std::memcpy(guid.data(), &LED_DATA_VARIABLE.guid, 16);
    return b.firmware().variables().find(LED_DATA_VARIABLE.name, guid)->data;
  }
  // Builds the three in chain order over the bytes the variable holds now.
  void Build() {
    lumo = std::make_unique<C_LUMO_WDL_ITEM>(&LUMO_INFO, 1, LED_DATA_LUMO_WDL);
    g_pLumoWdl = lumo.get();
    s0 = std::make_unique<C_RGB_LED_S0_ITEM>(&S0_INFO, 1, LED_DATA_RGB_S0);
    s5 = std::make_unique<C_RGB_LED_S5_ITEM>(&S5_INFO, 1, LED_DATA_RGB_S5);
    Mark();
    received.clear();
  }
  static ITEM_STATUS Get(C_ITEM& item) { return CallGetItem(&item, UNTOUCHED); }
  // The operation is not consulted.
  static ITEM_STATUS Set(C_ITEM& item, int32_t value) { return CallSetItem(&item, value); }
  // A word of the last block the mailbox received.
  uint32_t BlockWord(size_t at) {
    uint32_t v;
    std::memcpy(&v, received.at(received.size() - 1).data() + at, 4);
    return v;
  }
};

}  // namespace

TEST_F(LightingTest, ConstructionReadsEachByteOnceInChainOrderAndGetsTouchNothing) {
  Bytes()[LED_DATA_LUMO_WDL] = 0;
  Bytes()[LED_DATA_RGB_S0] = 2;
  Bytes()[LED_DATA_RGB_S5] = 1;
  size_t start = b.machine().log().mark();
  lumo = std::make_unique<C_LUMO_WDL_ITEM>(&LUMO_INFO, 1, LED_DATA_LUMO_WDL);
  g_pLumoWdl = lumo.get();
  s0 = std::make_unique<C_RGB_LED_S0_ITEM>(&S0_INFO, 1, LED_DATA_RGB_S0);
  s5 = std::make_unique<C_RGB_LED_S5_ITEM>(&S5_INFO, 1, LED_DATA_RGB_S5);
  Mark();
  EXPECT_EQ(b.machine().log().count(AccessKind::Smi, start), 3u)
      << "one read per item, and the S0 switch asks \"LUMO WDL\" from memory";
  ASSERT_EQ(received.size(), 3u);
  const uint32_t offsets[] = {LED_DATA_LUMO_WDL, LED_DATA_RGB_S0, LED_DATA_RGB_S5};
  for (size_t i = 0; i < 3; ++i) {
    uint32_t word[4];
    std::memcpy(word, received[i].data(), sizeof word);
    EXPECT_EQ(word[0], offsets[i]);
    EXPECT_EQ(word[1], 1u) << "one byte";
    EXPECT_EQ(word[2], 0u);
    EXPECT_EQ(word[3], MAILBOX_READ);
    EXPECT_EQ(std::memcmp(received[i].data() + MAILBOX_GUID, &LED_DATA_VARIABLE.guid, 16), 0);
    EXPECT_EQ(std::memcmp(received[i].data() + MAILBOX_NAME, u"SetupLedData", 26), 0) << "name and a zero";
  }

  Bytes()[LED_DATA_RGB_S0] = 1;  // the firmware's later change shows only after the next load
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Get(*lumo).value, 0);
    EXPECT_EQ(Get(*s0).value, 1);
    ITEM_STATUS s = Get(*s5);
    EXPECT_EQ(s.value, 0);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE) << "no at-default flag on these items";
  }
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u) << "no lock, no read again";
}

// The four-state byte: what a get reports, and what a set then writes with the companion bit
// that get left (or the initial 0 when no get ran).
TEST_F(LightingTest, FourStateByteDecodesAndEncodesWithTheCompanionBit) {
  struct Case {
    uint8_t atLoad;
    bool getFirst;
    int32_t reported;  // UNTOUCHED: the caller's value stays
    int32_t set;
    uint8_t written;
  } cases[] = {
      {2, true, 1, 0, 1},  {2, true, 1, 1, 2},         {0, true, 1, 0, 3},     {0, true, 1, 1, 0},  {1, true, 0, 1, 2},
      {3, true, 0, 1, 0},  {3, true, 0, 0, 3},         {0, false, 0, 1, 2},    {0, false, 0, 0, 1}, {2, true, 1, 5, 3},
      {2, true, 1, -1, 3}, {7, true, UNTOUCHED, 1, 2}, {2, true, 1, 0x101, 2},  // only the low byte counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int(c.atLoad) << (c.getFirst ? " get" : "") << " set " << c.set);
    Bytes()[LED_DATA_RGB_S5] = c.atLoad;
    Build();
    if (c.getFirst) {
      ITEM_STATUS s = Get(*s5);
      EXPECT_EQ(s.status, ITEM_STATUS_DONE);
      EXPECT_EQ(s.value, c.reported);
    }
    ASSERT_EQ(Set(*s5, c.set).status, ITEM_STATUS_DONE);
    EXPECT_EQ(Bytes()[LED_DATA_RGB_S5], c.written);
    EXPECT_EQ(Count(AccessKind::Smi), 1u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(BlockWord(MAILBOX_OFFSET), LED_DATA_RGB_S5);
    EXPECT_EQ(BlockWord(MAILBOX_LENGTH), 1u);
    EXPECT_EQ(BlockWord(MAILBOX_VALUE), c.written);
    EXPECT_EQ(BlockWord(MAILBOX_COMMAND), MAILBOX_WRITE);
    EXPECT_EQ(b.firmware().lock().word(), 0u) << "taken and released";
    // The written byte is the item's now; a get reports it without a read.
    EXPECT_EQ(Get(*s5).value, DecodeLedState(c.written)->on);
    EXPECT_EQ(Count(AccessKind::Smi), 1u);
  }
}

TEST_F(LightingTest, AnyOtherValueWritesByteThreeWhichReadsBackAsOffWithTheCompanionBit) {
  Bytes()[LED_DATA_RGB_S5] = 2;
  Build();
  Set(*s5, 5);
  ASSERT_EQ(Bytes()[LED_DATA_RGB_S5], 3);
  EXPECT_EQ(Get(*s5).value, 0);
  Set(*s5, 1);
  EXPECT_EQ(Bytes()[LED_DATA_RGB_S5], 0) << "the get left companion 1";
}

TEST_F(LightingTest, LumoWdlOfOneAtLoadFreezesOnlyTheS0Switch) {
  Bytes()[LED_DATA_LUMO_WDL] = 1;
  Bytes()[LED_DATA_RGB_S0] = 2;
  Bytes()[LED_DATA_RGB_S5] = 2;
  Build();
  Bytes()[LED_DATA_LUMO_WDL] = 0;  // what counts is the byte as read at load
  for (int32_t v : {0, 1, 5}) {
    ITEM_STATUS s = Set(*s0, v);
    EXPECT_EQ(s.status, ITEM_STATUS_FAILED) << "refused, and said so";
  }
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u) << "no lock, no request";
  EXPECT_EQ(Bytes()[LED_DATA_RGB_S0], 2);
  EXPECT_EQ(Get(*s0).value, 1);

  EXPECT_EQ(Set(*s5, 0).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Bytes()[LED_DATA_RGB_S5], 1);
  EXPECT_EQ(Count(AccessKind::Smi), 1u);
}

TEST_F(LightingTest, LumoWdlSetAnswersDoneAndChangesNothing) {
  Bytes()[LED_DATA_LUMO_WDL] = 1;
  Build();
  ITEM_STATUS s = Set(*lumo, 0);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u);
  EXPECT_EQ(Bytes()[LED_DATA_LUMO_WDL], 1);
  EXPECT_EQ(Get(*lumo).value, 1);
}

namespace {

struct LightingLockHeldTest : LightingTest {
  LightingLockHeldTest() : LightingTest({"lock.firmware_holds=true"}) {}
};
struct LightingLockReleasedLaterTest : LightingTest {
  LightingLockReleasedLaterTest() : LightingTest({"lock.firmware_holds=true", "lock.firmware_release_ms=40"}) {}
};

}  // namespace

TEST_F(LightingLockHeldTest, SetGivesUpAfterItsTriesAndWritesNothing) {
  Bytes()[LED_DATA_RGB_S5] = 2;
  Build();
  win32::clearTrace();
  uint64_t start = Now();
  ITEM_STATUS s = Set(*s5, 0);
  EXPECT_EQ(s.status, ITEM_STATUS_INVALID) << "a failure, never done";
  EXPECT_GE(Now() - start, GLOBAL_LOCK_TRIES - 1) << "one Sleep(1) between attempts";
  EXPECT_EQ(Count(AccessKind::Smi), 0u);
  EXPECT_EQ(Bytes()[LED_DATA_RGB_S5], 2);
  EXPECT_EQ(Get(*s5).value, 1) << "the item keeps its byte";
  const std::vector<std::string> expected = {"item 13060044 SetItem function return invalid status\r\n"};
  EXPECT_EQ(win32::traceLines(), expected);
}

TEST_F(LightingLockReleasedLaterTest, SetWaitsForTheFirmwareAndThenWrites) {
  Bytes()[LED_DATA_RGB_S5] = 2;
  Build();
  uint64_t start = Now();
  EXPECT_EQ(Set(*s5, 0).status, ITEM_STATUS_DONE);
  EXPECT_GE(Now() - start, 40u);
  EXPECT_EQ(Bytes()[LED_DATA_RGB_S5], 1);
  EXPECT_EQ(b.firmware().lock().word(), 0u);
}

// Bytes that could not be read at load are no state: the items fail until the mailbox answers,
// the S0 switch writes nothing while it cannot know whether "LUMO WDL" freezes it, and a write the
// firmware did not take fails.
TEST_F(LightingTest, UnreachableMailboxFailsReadsAndWritesUntilItAnswers) {
  Bytes()[LED_DATA_LUMO_WDL] = 0;
  Bytes()[LED_DATA_RGB_S0] = 2;
  Bytes()[LED_DATA_RGB_S5] = 1;
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(RAMB_ADDRESS)), "");
  Build();
  for (C_ITEM* item :
       {static_cast<C_ITEM*>(lumo.get()), static_cast<C_ITEM*>(s0.get()), static_cast<C_ITEM*>(s5.get())}) {
    ITEM_STATUS s = Get(*item);
    EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
    EXPECT_EQ(s.value, UNTOUCHED);
  }
  EXPECT_EQ(Set(*s0, 0).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Set(*s5, 0).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Bytes()[LED_DATA_RGB_S0], 2);
  EXPECT_EQ(Bytes()[LED_DATA_RGB_S5], 1);
  EXPECT_EQ(b.firmware().lock().word(), 0u) << "the lock was given back";

  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", ""), "");
  ITEM_STATUS s = Get(*s0);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 1);
  EXPECT_EQ(Set(*s0, 0).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Bytes()[LED_DATA_RGB_S0], 1);
  s = Get(*lumo);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 0);
}

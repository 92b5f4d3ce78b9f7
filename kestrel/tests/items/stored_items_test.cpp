// The cached kind and the stored kinds: what reaches the store, and how often.
#include "kestrel/items/stored_items.h"

#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "board/devices/apm_port.h"
#include "board/devices/cmos.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_mailbox.h"
#include "brisol.h"
#include "brisol_native.h"
#include "kestrel/items/arena.h"
#include "kestrel/items/chain.h"
#include "kestrel/tests/firmware/firmware_fixture.h"

using namespace board;
using namespace kestrel;

// Checks when a cached item turns to its store, what it keeps, and what it reports when the store
// refuses. The first tests drive the caching through a scripted store that counts calls and can be
// told to fail. The later ones run the real item kinds on an emulated board, where a variable
// access leaves a request block in received and a CMOS access leaves port entries in the log. Get
// and Set make one item call on a fresh status, so results can be compared directly. The fixture
// starts recording requests in SetUp, before a test builds its items, because the tests count
// blocks from zero.
static_assert(kestrel::CMOS_INDEX == board::CMOS_INDEX && kestrel::CMOS_DATA == board::CMOS_DATA);
static_assert(kestrel::CMOS_EXT_INDEX == board::CMOS_EXT_INDEX && kestrel::CMOS_EXT_DATA == board::CMOS_EXT_DATA);

namespace {

// Only the default varies between tests, since an item compares its value with it to decide
// whether to add ITEM_STATUS_AT_DEFAULT.
ITEM_INFO Info(int32_t defaultValue) { return {0x01010001, "Test item", 0, defaultValue, 0, 1, 0, nullptr, 0, 0}; }

// A cached item over a store of the test's own, counting its reads and writes.
class ScriptedItem : public C_CACHED_ITEM {
 public:
  using C_CACHED_ITEM::C_CACHED_ITEM;
  int32_t store = 0;
  int reads = 0, writes = 0;
  bool fails = false;  // the store takes and gives nothing
  // Counts the attempt before looking at fails, so refused reads show up in reads too. On failure
  // *out stays untouched, which lets a test see whether the item invents a value.
  bool ReadValue(int32_t* out) override {
    ++reads;
    if (!fails) *out = store;
    return !fails;
  }
  // Refused writes are counted as well, and leave store at its old value.
  bool WriteValue(int32_t value) override {
    ++writes;
    if (!fails) store = value;
    return !fails;
  }
};

// The status starts zeroed, so a failed get returns value 0 here. Tests that must prove no value
// was made up fill in a marker and call GetItem themselves.
ITEM_STATUS Get(C_ITEM& item) {
  ITEM_STATUS s{};
  item.GetItem(&s);
  return s;
}
// Returns the same struct that was passed to SetItem, so whatever the item changed in it is
// visible to the caller.
ITEM_STATUS Set(C_ITEM& item, int32_t value, uint32_t operation) {
  ITEM_STATUS s{};
  s.value = value;
  s.operation = operation;
  item.SetItem(&s);
  return s;
}

}  // namespace

TEST(CachedItem, ReadsTheStoreOnceAndReportsTheDefault) {
  ITEM_INFO info = Info(0);
  ScriptedItem item(&info);
  ITEM_STATUS s = Get(item);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE + ITEM_STATUS_AT_DEFAULT);
  EXPECT_EQ(s.value, 0);
  // Changed behind the item's back: a second read would return 7, so getting 0 again proves the
  // answer came from the cache.
  item.store = 7;
  s = Get(item);
  EXPECT_EQ(s.value, 0) << "the cache is never refreshed";
  EXPECT_EQ(item.reads, 1);
}

TEST(CachedItem, SaveWritesThroughAndApplyAloneTouchesNothing) {
  ITEM_INFO info = Info(3);
  ScriptedItem item(&info);
  // Apply without save reports success although nothing is stored or cached.
  EXPECT_EQ(Set(item, 9, ITEM_OP_APPLY).status, ITEM_STATUS_DONE);
  EXPECT_EQ(item.writes, 0);
  EXPECT_EQ(item.reads, 0);

  EXPECT_EQ(Set(item, 5, ITEM_OP_SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(item.store, 5);
  ITEM_STATUS s = Get(item);
  EXPECT_EQ(s.value, 5);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(item.reads, 0) << "a saved value is the cache";
  // With both flags the save still happens, and 3 equals the default given above, so the next get
  // adds the default flag.
  EXPECT_EQ(Set(item, 3, ITEM_OP_SAVE | ITEM_OP_APPLY).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Get(item).status, ITEM_STATUS_DONE + ITEM_STATUS_AT_DEFAULT);
}

TEST(CachedItem, StoreAnsweringMinusOneLeavesTheItemUnread) {
  ITEM_INFO info = Info(0);
  ScriptedItem item(&info);
  // The marker for an empty cache is itself a possible value, -1. A store holding it can't be
  // cached, so each get asks again: two reads returning -1 and one returning 4 make three.
  item.store = CACHE_NOT_READ;
  EXPECT_EQ(Get(item).value, -1);
  EXPECT_EQ(Get(item).status, ITEM_STATUS_DONE);
  item.store = 4;
  EXPECT_EQ(Get(item).value, 4);
  EXPECT_EQ(item.reads, 3);

  // The base class without a store behind it reports success with the empty marker, on the second
  // call as on the first.
  C_CACHED_ITEM bare(&info);
  for (int i = 0; i < 2; ++i) {
    ITEM_STATUS s = Get(bare);
    EXPECT_EQ(s.value, -1);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  }
}

TEST(CachedItem, FailingStoreReportsFailureCachesNothingAndIsAskedAgain) {
  ITEM_INFO info = Info(0);
  ScriptedItem item(&info);
  item.fails = true;
  ITEM_STATUS s{};
  s.value = 77;
  item.GetItem(&s);
  EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
  EXPECT_EQ(s.value, 77) << "no value is made up";
  EXPECT_EQ(Set(item, 5, ITEM_OP_SAVE).status, ITEM_STATUS_FAILED);
  item.fails = false;
  item.store = 6;
  EXPECT_EQ(Get(item).value, 6) << "neither the failed read nor the failed write was cached";
  // One failed read and one good one. The refused save in between did not read the store.
  EXPECT_EQ(item.reads, 2);

  // A write refused over a filled cache drops it: the store is asked at the next read.
  item.fails = true;
  EXPECT_EQ(Set(item, 9, ITEM_OP_SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Get(item).status, ITEM_STATUS_FAILED);
  item.fails = false;
  // The store still holds 6, because the refused 9 never reached it. Reads three and four are the
  // failing get and this one.
  EXPECT_EQ(Get(item).value, 6);
  EXPECT_EQ(item.reads, 4);
}

namespace {

struct StoredItemTest : FirmwareTest {
  void SetUp() override {
    FirmwareTest::SetUp();
    RecordMailboxRequests();
  }
  // Returns the live bytes the firmware serves, so assigning through the reference changes what an
  // item reads next. The GUID is copied bytewise because the library and the board use different
  // types for it. The Setup variable must exist, as the lookup result is dereferenced directly.
  std::vector<uint8_t>& SetupBytes() {
    Guid guid;
    std::memcpy(guid.data(), &SETUP_VARIABLE.guid, 16);
    return b.firmware().variables().find(SETUP_VARIABLE.name, guid)->data;
  }
  // Reads a word of a block as it was sent, before the answer replaced anything in it. at() throws
  // when no such request arrived, and memcpy avoids an unaligned load.
  uint32_t BlockWord(size_t request, size_t at) {
    uint32_t v;
    std::memcpy(&v, received.at(request).data() + at, 4);
    return v;
  }
};

}  // namespace

TEST_F(StoredItemTest, SetupItemReadsOnceMaskedAndTwoGetsCostOneSmi) {
  // The neighbour at offset 3 is set so that a read that is too wide would show up as 0x449C
  // instead of 0x9C.
  SetupBytes()[2] = 0x9C;
  SetupBytes()[3] = 0x44;
  ITEM_INFO info = Info(0);
  C_SETUP_ITEM item(&info, 1, 2);
  EXPECT_EQ(Count(AccessKind::Smi), 0u) << "the constructor touches nothing";
  EXPECT_EQ(Get(item).value, 0x9C);
  EXPECT_EQ(Get(item).value, 0x9C);
  EXPECT_EQ(Count(AccessKind::Smi), 1u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(BlockWord(0, MAILBOX_OFFSET), 2u);
  EXPECT_EQ(BlockWord(0, MAILBOX_LENGTH), 1u);
}

TEST_F(StoredItemTest, VariableItemsKeepOnlyTheirSizeOfTheAnswer) {
  // The firmware now answers a full word whatever size was asked for, so any narrowing has to come
  // from the item: 0xEF for one byte, 0xBEEF for two. At four bytes all bits stay and the value is
  // negative as int32_t.
  answerOverride = 0xDEADBEEF;
  struct Case {
    uint32_t size;
    int32_t expected;
  } cases[] = {{1, 0xEF}, {2, 0xBEEF}, {4, int32_t(0xDEADBEEF)}};
  for (const Case& c : cases) {
    ITEM_INFO info = Info(0);
    C_VARIABLE_ITEM item(&info, CPU_SETUP_VARIABLE.name, &CPU_SETUP_VARIABLE.guid, c.size, 8);
    EXPECT_EQ(Get(item).value, c.expected) << c.size;
  }
}

TEST_F(StoredItemTest, SaveSendsOneWriteWithTheValueUnmasked) {
  ITEM_INFO info = Info(0);
  C_SETUP_ITEM item(&info, 1, 5);
  // 0x1A7 doesn't fit the one-byte slice. The request carries it whole, the firmware keeps 0xA7,
  // and the item goes on reporting 0x1A7 from its cache, so item and variable differ from here on.
  EXPECT_EQ(Set(item, 0x1A7, ITEM_OP_SAVE).status, ITEM_STATUS_DONE);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(BlockWord(0, MAILBOX_COMMAND), VARIABLE_COMMAND_WRITE);
  EXPECT_EQ(BlockWord(0, MAILBOX_VALUE), 0x1A7u);
  EXPECT_EQ(SetupBytes()[5], 0xA7) << "the firmware stores the slice";
  EXPECT_EQ(Get(item).value, 0x1A7) << "the cache keeps what was saved";
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(StoredItemTest, NamedKindsReachTheirOwnVariables) {
  ITEM_INFO info = Info(0);
  C_TORVA_SETUP_ITEM torva(&info, 1, 0);
  C_PCH_SETUP_ITEM pch(&info, 1, 0);
  C_SA_SETUP_ITEM sa(&info, 1, 0);
  C_OCMR_ITEM ocmr(&info, 1, 0);
  C_OCMR_AP_ITEM ocmrAp(&info, 1, 0);
  C_CACHED_ITEM* items[] = {&torva, &pch, &sa, &ocmr, &ocmrAp};
  for (C_CACHED_ITEM* item : items) {
    Get(*item);
    // The mailbox answers in the command word, so after the call it holds a status where the
    // command was. An unknown name or GUID would give another one.
    EXPECT_EQ(LastVariableRequest().command, MAILBOX_STATUS_OK) << "the firmware knows the variable";
  }
  EXPECT_EQ(received.size(), 5u);
}

TEST_F(StoredItemTest, CmosItemInTheUpperBankChangesOnlyItsBits) {
  b.cmos().setByte(0x85, 0xC9);  // bits 4-5 hold 0
  ITEM_INFO info = Info(0);
  C_CMOS_ITEM item(&info, 0x85, 4, 0x3);
  EXPECT_EQ(Get(item).value, 0);
  EXPECT_EQ(Set(item, 2, ITEM_OP_SAVE).status, ITEM_STATUS_DONE);
  // The item's field is two bits wide and starts at bit 4: 2 << 4 is 0x20, and 0xC9 | 0x20 is
  // 0xE9. The other six bits keep their value.
  EXPECT_EQ(b.cmos().byte(0x85), 0xE9);

  std::vector<Access> ports;
  for (const Access& a : b.machine().log().since(mark))
    if (a.kind == AccessKind::PortRead || a.kind == AccessKind::PortWrite) ports.push_back(a);
  // The save reads the byte again instead of using the cached value, because the cache holds only
  // the item's own bits. The new byte goes out without selecting the index a second time.
  const std::vector<std::pair<AccessKind, uint64_t>> expected = {
      {AccessKind::PortWrite, board::CMOS_EXT_INDEX},
      {AccessKind::PortRead, board::CMOS_EXT_DATA},  // read
      {AccessKind::PortWrite, board::CMOS_EXT_INDEX},
      {AccessKind::PortRead, board::CMOS_EXT_DATA},    // write: old byte
      {AccessKind::PortWrite, board::CMOS_EXT_DATA}};  // new byte
  ASSERT_EQ(ports.size(), expected.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].kind, expected[i].first) << i;
    EXPECT_EQ(ports[i].address, expected[i].second) << i;
  }
  // The index goes out as the full 0x85, not reduced to an offset within the upper bank.
  EXPECT_EQ(ports[0].value, 0x85u);
}

namespace {

// Filled in by the chain steps below. They need static storage because their addresses are
// template arguments.
C_ITEM* aspm;
C_ITEM* turboLimit;

}  // namespace

TEST_F(StoredItemTest, ChainStepsBuildVariableItemsOverTheirSlices) {
  // Registered items and arena memory outlive a test, so both are emptied before the counts below
  // mean anything.
  brisol::reset();
  ArenaReset();
  static const ChainStep chain[] = {
      AuxiliaryStep<C_OCMR_ITEM, &turboLimit>(0x0B24FF00, SliceArgument(47, 1)),
      VariableItemStep<C_PCH_SETUP_ITEM, &aspm>({0x0B070065, "PCH DMI ASPM"}, 1304, 1),
      END_OF_CHAIN,
  };
  RunChain(chain);
  // Both steps take memory for one item of the same size: the named kinds add no data of their own
  // to C_VARIABLE_ITEM.
  EXPECT_EQ(ArenaUsed(), 2 * sizeof(C_VARIABLE_ITEM));
  // Only the variable step registers its item. The auxiliary one uses arena memory too, but can be
  // reached only through turboLimit.
  ASSERT_EQ(Brisol_ItemCount(), 1u);
  EXPECT_EQ(received.size(), 0u) << "building reads nothing";

  ITEM_STATUS s{};
  Brisol_GetItem(0, &s);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE + ITEM_STATUS_AT_DEFAULT);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(BlockWord(0, MAILBOX_OFFSET), 1304u);
  EXPECT_EQ(BlockWord(0, MAILBOX_LENGTH), 1u);
  EXPECT_EQ(LastVariableRequest().command, MAILBOX_STATUS_OK);

  turboLimit->GetItem(&s);
  // SliceArgument(47, 1) packs offset and size into one step argument, and the offset comes out
  // again here.
  EXPECT_EQ(BlockWord(1, MAILBOX_OFFSET), 47u);
  EXPECT_EQ(std::memcmp(received[1].data() + MAILBOX_GUID, &OCMR_VARIABLE.guid, 16), 0);
}

namespace {

// One item of each variable kind over byte 2 of its variable.
struct StoredKind {
  const char* name;
  const UEFI_VARIABLE& variable;
  // A plain function pointer per kind lets one loop build different classes through the same
  // signature.
  C_CACHED_ITEM* (*make)(void* memory, const ITEM_INFO*, uint32_t offset);
};
// Built in place, as the arena does: items are never destroyed.
template <class Kind>
C_CACHED_ITEM* Make(void* memory, const ITEM_INFO* info, uint32_t offset) {
  return new (memory) Kind(info, 1, offset);
}

}  // namespace

// A firmware channel that fails, for each stored kind: the item reports the failure, makes up no
// value, changes nothing, caches nothing, and asks again once the channel works.
TEST_F(StoredItemTest, EveryKindReportsAnUnreachableOrRefusingMailbox) {
  const StoredKind kinds[] = {
      {"Setup", SETUP_VARIABLE, &Make<C_SETUP_ITEM>},
      {"VexaTorvaSetupData", TORVA_SETUP_VARIABLE, &Make<C_TORVA_SETUP_ITEM>},
      {"CpuSetup", CPU_SETUP_VARIABLE, &Make<C_CPU_SETUP_ITEM>},
      {"PchSetup", PCH_SETUP_VARIABLE, &Make<C_PCH_SETUP_ITEM>},
      {"SaSetup", SA_SETUP_VARIABLE, &Make<C_SA_SETUP_ITEM>},
      {"OCMR", OCMR_VARIABLE, &Make<C_OCMR_ITEM>},
      {"OCMR AP", OCMR_AP_VARIABLE, &Make<C_OCMR_AP_ITEM>},
  };
  struct Fault {
    const char* what;
    std::function<void(UefiVariable saved)> make, heal;
  };
  auto guidOf = [](const UEFI_VARIABLE& v) {
    Guid guid;
    std::memcpy(guid.data(), &v.guid, 16);
    return guid;
  };
  const Fault faults[] = {
      {"mailbox page unmappable",
       [&](const UefiVariable&) {
         ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(RAMB_ADDRESS)), "");
       },
       [&](const UefiVariable&) { ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", ""), ""); }},
      {"no SMI command port",
       [&](const UefiVariable&) {
         b.machine().memory().write(FADT_ADDRESS + FADT_SMI_CMD, 4, 0);
         SmiMailboxForget();
       },
       [&](const UefiVariable&) {
         b.machine().memory().write(FADT_ADDRESS + FADT_SMI_CMD, 4, APM_CNT);
         SmiMailboxForget();
       }},
      {"variable missing",
       [&](const UefiVariable& saved) {
         ASSERT_TRUE(b.firmware().variables().set(saved.name, saved.guid, saved.attributes, {}));
       },
       [&](const UefiVariable& saved) {
         ASSERT_TRUE(b.firmware().variables().set(saved.name, saved.guid, saved.attributes, saved.data));
       }},
      {"variable too short",
       [&](const UefiVariable& saved) {
         ASSERT_TRUE(b.firmware().variables().set(saved.name, saved.guid, saved.attributes,
                                                  std::vector<uint8_t>(saved.data.begin(), saved.data.begin() + 2)));
       },
       [&](const UefiVariable& saved) {
         ASSERT_TRUE(b.firmware().variables().set(saved.name, saved.guid, saved.attributes, saved.data));
       }},
  };
  for (const StoredKind& kind : kinds) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(kind.name) + ": " + fault.what);
      UefiVariable* found = b.firmware().variables().find(kind.variable.name, guidOf(kind.variable));
      ASSERT_NE(found, nullptr);
      found->data[2] = 0x3C;
      UefiVariable saved = *found;
      ITEM_INFO info = Info(0);
      alignas(C_VARIABLE_ITEM) unsigned char memory[sizeof(C_VARIABLE_ITEM)];
      C_CACHED_ITEM* item = kind.make(memory, &info, 2);

      fault.make(saved);
      ITEM_STATUS s{};
      s.value = 77;
      item->GetItem(&s);
      EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
      EXPECT_EQ(s.value, 77);
      EXPECT_EQ(Set(*item, 5, ITEM_OP_SAVE).status, ITEM_STATUS_FAILED);
      fault.heal(saved);
      EXPECT_EQ(b.firmware().variables().find(kind.variable.name, guidOf(kind.variable))->data, saved.data)
          << "nothing was written";
      s = Get(*item);
      EXPECT_EQ(s.status, ITEM_STATUS_DONE);
      EXPECT_EQ(s.value, 0x3C) << "asked again, and nothing was cached";
    }
  }
}

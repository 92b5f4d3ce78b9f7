// The thunks and their dispatch: status preset, silent items traced, null records survived.
#include "catalogue_fixture.h"
#include "kestrel/items/chain.h"

using namespace kestrel;

namespace {

// Leaves every status as it found it, as an item that cannot take the global lock does.
class C_SILENT_ITEM : public C_ITEM {
 public:
  explicit C_SILENT_ITEM(const ITEM_INFO* info) : C_ITEM(info) {}
  void GetItem(ITEM_STATUS*) override {}
  void SetItem(ITEM_STATUS*) override {}
};

// Returns a word list, so it needs the caller's buffer.
class C_LIST_ITEM : public C_ITEM {
 public:
  explicit C_LIST_ITEM(const ITEM_INFO* info) : C_ITEM(info) {}
  void GetItem(ITEM_STATUS* pStatus) override {
    if (!HasBuffer(pStatus)) return;
    static_cast<uint32_t*>(pStatus->buffer)[0] = 0xFFFFFFFF;
    pStatus->bufferSize = 4;
    pStatus->status = ITEM_STATUS_DONE;
  }
};

C_ITEM* silent;
C_ITEM* list;
C_ITEM* missing;

struct DispatchTest : CatalogueTest {
  void SetUp() override {
    CatalogueTest::SetUp();
    static const ChainStep chain[] = {
        ItemStep<C_SILENT_ITEM, &silent>({0x060300A1, "Silent"}),
        ItemStep<C_LIST_ITEM, &list>({0x03020010, "List"}),
        END_OF_CHAIN,
    };
    RunChain(chain);
    win32::clearTrace();
  }
};

}  // namespace

TEST_F(DispatchTest, StatusLeftInvalidIsTracedAndTheRecordIsOtherwiseUntouched) {
  uint32_t word = 0x1234;
  ITEM_STATUS s{7, 0, 42, ITEM_OP_APPLY, 0, 0, 4, &word};
  Brisol_GetItem(0, &s);
  EXPECT_EQ(s.status, ITEM_STATUS_INVALID);
  EXPECT_EQ(s.value, 42);
  EXPECT_EQ(s.operation, ITEM_OP_APPLY);
  EXPECT_EQ(s.bufferSize, 4u);
  EXPECT_EQ(s.buffer, &word);
  Brisol_SetItem(0, &s);
  EXPECT_EQ(win32::traceLines(),
            (std::vector<std::string>{"item 060300A1 GetItem function return invalid status\r\n",
                                      "item 060300A1 SetItem function return invalid status\r\n"}));
}

TEST_F(DispatchTest, AnItemThatAnswersOverwritesThePreset) {
  uint32_t words[2] = {};
  ITEM_STATUS s{};
  s.status = 0x55;
  s.buffer = words;
  s.bufferSize = sizeof words;
  Brisol_GetItem(1, &s);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(words[0], 0xFFFFFFFFu);
  EXPECT_TRUE(win32::traceLines().empty());
}

TEST_F(DispatchTest, NullRecordsAndMissingItemsDoNotReachTheItem) {
  // Straight through the thunks: the registrar stand-in would refuse a null record itself.
  GetThunk<&silent>(nullptr);
  SetThunk<&silent>(nullptr);
  InfoThunk<&silent>(nullptr);
  ITEM_STATUS s{};
  GetThunk<&missing>(&s);
  EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
  s.status = ITEM_STATUS_DONE;
  SetThunk<&missing>(&s);
  EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
  ITEM_INFO info{};
  InfoThunk<&missing>(&info);
  EXPECT_EQ(info.id, 0u);
  // A list item without the caller's buffer fails instead of writing through null.
  s = ITEM_STATUS{};
  GetThunk<&list>(&s);
  EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
  EXPECT_TRUE(win32::traceLines().empty());
}

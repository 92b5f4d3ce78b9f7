// Loading the library: the chains in their order, each step's trace lines, what the registrar
// receives, and what happens when the arena runs out.
#include <algorithm>

#include "catalogue_fixture.h"
#include "kestrel/items/catalogue.h"
#include "kestrel/items/constant_items.h"

using namespace kestrel;

namespace {

// The constant items of the catalogue as the host sees them after a load, in chain order; the
// groups' own items come between them.
struct Row {
  uint32_t id;
  const char* name;
  int32_t value;
  uint32_t step, count;
};
const Row CATALOGUE[] = {
    {0x000600A0, nullptr, 0, 0, 0},
    {0x00060001, "Item flag", 0x40, 0, 0},
    {0x00060008, "Item capability", 0, 0, 0},
    {0x00060009, "Item control", 0, 0, 0},
    {0x00070005, "New CPU Installed", 0, 1, 2},
    {0x0006000C, nullptr, 0, 0, 0},
    {0x030600A0, nullptr, 0, 0, 0},
    {0x040600A0, nullptr, 23, 0, 0},
    {0x060600A0, nullptr, 3, 0, 0},
    {0x090600A0, nullptr, 1, 0, 0},
    {0x0B0600A0, nullptr, 3, 0, 0},
    {0x0E0600A0, nullptr, 3, 0, 0},
    {0x100600A0, nullptr, 0, 0, 0},
    {0x110600A0, nullptr, 0, 0, 0},
};

bool IsConstant(uint32_t id) {
  return std::any_of(std::begin(CATALOGUE), std::end(CATALOGUE), [id](const Row& r) { return r.id == id; });
}

}  // namespace

TEST_F(CatalogueTest, LoadTracesEveryStepInChainOrder) {
  Load();
  std::vector<std::string> expected;
  for (const Row& r : CATALOGUE) {
    expected.push_back(Line("to initialize item %08X\r\n", r.id));
    expected.push_back(Line("register item %08X\r\n", r.id));
  }
  // The two empty chains and the head-less lighting chain add no line.
  std::vector<std::string> constants;
  for (const std::string& line : win32::traceLines()) {
    uint32_t id = uint32_t(std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16));
    if (IsConstant(id)) constants.push_back(line);
  }
  EXPECT_EQ(constants, expected);
}

TEST_F(CatalogueTest, RegistrarSeesExactlyTheCatalogue) {
  Load();
  std::vector<ITEM_INFO> all = Registered(), items;
  std::vector<uint32_t> indexes;
  for (uint32_t i = 0; i < all.size(); ++i)
    if (IsConstant(all[i].id)) {
      indexes.push_back(i);
      items.push_back(all[i]);
    }
  ASSERT_EQ(items.size(), std::size(CATALOGUE));
  for (uint32_t k = 0; k < items.size(); ++k) {
    const Row& r = CATALOGUE[k];
    uint32_t i = indexes[k];
    SCOPED_TRACE(Line("%08X", r.id));
    EXPECT_EQ(items[k].id, r.id);
    EXPECT_STREQ(items[k].name ? items[k].name : "", r.name ? r.name : "");
    EXPECT_EQ(items[k].flags, ITEM_FLAG_READ_ONLY);
    EXPECT_EQ(items[k].step, r.step);
    EXPECT_EQ(items[k].count, r.count);
    EXPECT_EQ(items[k].options, nullptr);
    // Constants: answering touches no hardware.
    size_t mark = b.machine().log().mark();
    ITEM_STATUS s = Get(i);
    EXPECT_EQ(b.machine().log().since(mark).size(), 0u);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, r.value);
    s = ITEM_STATUS{};
    s.value = 12;
    s.operation = ITEM_OP_SAVE;
    Brisol_SetItem(i, &s);
    EXPECT_EQ(s.status, ITEM_STATUS_UNSUPPORTED);
    EXPECT_EQ(s.value, 12);
  }
  EXPECT_GE(ArenaUsed(), 10 * sizeof(C_CONSTANT_ITEM) + 4 * sizeof(C_VALUE_ITEM));
}

TEST_F(CatalogueTest, OnlyProcessAttachBuildsAndEveryReasonSucceeds) {
  for (uint32_t reason : {DLL_THREAD_ATTACH_REASON, DLL_THREAD_DETACH_REASON, DLL_PROCESS_DETACH_REASON})
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
  EXPECT_EQ(Brisol_ItemCount(), 0u);
  EXPECT_TRUE(win32::traceLines().empty());
  Load();
  size_t lines = win32::traceLines().size(), count = Brisol_ItemCount();
  EXPECT_GE(count, std::size(CATALOGUE));
  DllMain(nullptr, DLL_PROCESS_DETACH_REASON, nullptr);
  EXPECT_EQ(win32::traceLines().size(), lines);
  EXPECT_EQ(Brisol_ItemCount(), count);  // never unregistered
}

TEST_F(CatalogueTest, ExportsDoNothing) {
  Load();
  size_t lines = win32::traceLines().size(), mark = b.machine().log().mark(), used = ArenaUsed();
  KestrelMain(1, 2, 3, 4);
  KestrelMainA(1, 2, 3, 4);
  KestrelMainW(1, 2, 3, 4);
  EXPECT_EQ(win32::traceLines().size(), lines);
  EXPECT_EQ(b.machine().log().since(mark).size(), 0u);
  EXPECT_EQ(ArenaUsed(), used);
}

TEST_F(CatalogueTest, ArenaAllocationsAreExactAndFailForGoodOnceFull) {
  void* first = ArenaAlloc(3);
  void* second = ArenaAlloc(5);
  EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 3);  // not rounded up
  ArenaReset(ARENA_SIZE - 8);
  EXPECT_NE(ArenaAlloc(8), nullptr);  // ends exactly at the end
  EXPECT_EQ(ArenaAlloc(1), nullptr);
  ArenaReset(ARENA_SIZE - 8);
  EXPECT_EQ(ArenaAlloc(9), nullptr);
  EXPECT_EQ(ArenaAlloc(0), nullptr);  // the offset stays advanced
  EXPECT_EQ(ArenaAlloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(ArenaAlloc(1), nullptr);  // and does not wrap back over built items
}

TEST_F(CatalogueTest, ExhaustedArenaBuildsNothingMoreButTheLoadGoesOn) {
  // Room for the group head and "Item flag" only.
  ArenaReset(ARENA_SIZE - sizeof(C_CONSTANT_ITEM) - sizeof(C_VALUE_ITEM));
  g_pItem00060008 = nullptr;
  Load();
  auto items = Registered();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].id, 0x00060001u);
  EXPECT_EQ(g_pItem00060008, nullptr);
  const auto& lines = win32::traceLines();
  auto at = std::find(lines.begin(), lines.end(), "to initialize item 00060008\r\n");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(at[1], "item 00060008 not built: arena exhausted\r\n");
  EXPECT_EQ(lines.back(), "item 110600A0 not built: arena exhausted\r\n");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("register item 00060008\r\n")), 0);
}

namespace {

// A kind whose constructor makes it internal, as a probe that finds no feature does.
class C_SELF_HIDING_ITEM : public C_ITEM {
 public:
  explicit C_SELF_HIDING_ITEM(const ITEM_INFO* info) : C_ITEM(info) { info_.flags |= ITEM_FLAG_INTERNAL; }
};

C_ITEM* hidden;
C_ITEM* auxiliary;
C_ITEM* visible;

}  // namespace

TEST_F(CatalogueTest, InternalItemsAreBuiltButNeverRegistered) {
  const ChainStep chain[] = {
      ItemStep<C_SELF_HIDING_ITEM, &hidden>({0x0B070010, "Hidden", ITEM_FLAG_READ_ONLY}),
      AuxiliaryStep<C_VALUE_ITEM, &auxiliary>(0x0300FF01, 5),
      ItemStep<C_CONSTANT_ITEM, &visible>({0x0B0600A0, nullptr, ITEM_FLAG_READ_ONLY, 3}),
      END_OF_CHAIN,
  };
  RunChain(chain);
  EXPECT_EQ(win32::traceLines(), (std::vector<std::string>{
                                     "to initialize item 0B070010\r\n",
                                     "register internal item 0B070010\r\n",
                                     "to initialize item 0B0600A0\r\n",
                                     "register item 0B0600A0\r\n",
                                 }));
  ASSERT_EQ(Brisol_ItemCount(), 1u);
  ASSERT_NE(hidden, nullptr);
  ASSERT_NE(auxiliary, nullptr);
  ITEM_INFO info;
  auxiliary->GetInfo(&info);
  EXPECT_EQ(info.id, 0x0300FF01u);
  EXPECT_EQ(info.name, nullptr);
  ITEM_STATUS s{};
  auxiliary->GetItem(&s);
  EXPECT_EQ(s.value, 5);
  EXPECT_EQ(ArenaUsed(), sizeof(C_SELF_HIDING_ITEM) + sizeof(C_VALUE_ITEM) + sizeof(C_CONSTANT_ITEM));
}

TEST_F(CatalogueTest, EmptyChainBuildsNothing) {
  const ChainStep chain[] = {END_OF_CHAIN};
  RunChain(chain);
  RunChain(nullptr);
  EXPECT_TRUE(win32::traceLines().empty());
  EXPECT_EQ(ArenaUsed(), 0u);
}

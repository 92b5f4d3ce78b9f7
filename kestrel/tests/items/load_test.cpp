// Loading the library: the chains in their order, each step's trace lines, what the registrar
// receives, and what happens when the arena runs out.
#include <algorithm>
#include <cstdio>
#include <set>

#include "catalogue_fixture.h"
#include "kestrel/items/catalogue.h"
#include "kestrel/items/constant_items.h"

using namespace kestrel;

namespace {

// The catalogue as the host sees it after a load, in chain order.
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
// The lighting items, last in the catalogue; their reads and sets are tested with their kinds.
const uint32_t LIGHTING[] = {0x13060056, 0x13060040, 0x13060044};
// Items that read a variable as they are built: each fan speed reads its low-speed limit, each
// lighting item its byte, the core select items their group counts and the efficient-core ratio
// its base ratio.
constexpr size_t FAN_SPEED_ITEMS = 4;
constexpr size_t CORE_RATIO_READS = 3;

// The groups' own items come between these rows; their tests check them.
const Row* Find(uint32_t id) {
  for (const Row& r : CATALOGUE)
    if (r.id == id) return &r;
  return nullptr;
}

std::vector<std::string> LinesOfTheRows(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    unsigned id = 0;
    if ((std::sscanf(line.c_str(), "to initialize item %08X", &id) == 1 ||
         std::sscanf(line.c_str(), "register item %08X", &id) == 1) &&
        Find(id))
      out.push_back(line);
  }
  return out;
}

// Every step of every chain, in the order of the load.
size_t ArenaOfAllChains() {
  size_t bytes = 0;
  for (const ChainStep* chain : {GROUP_00_CHAIN, GROUP_03_CHAIN, GROUP_04_CHAIN, GROUP_06_CHAIN, GROUP_09_CHAIN,
                                 GROUP_0B_CHAIN, GROUP_0E_CHAIN, GROUP_10_CHAIN, GROUP_11_CHAIN, GROUP_13_CHAIN})
    for (const ChainStep* step = chain; step->construct; ++step) bytes += step->objectSize;
  return bytes;
}

}  // namespace

TEST_F(CatalogueTest, LoadTracesEveryStepInChainOrder) {
  Load();
  std::vector<std::string> expected;
  for (const Row& r : CATALOGUE) {
    expected.push_back(Line("to initialize item %08X\r\n", r.id));
    expected.push_back(Line("register item %08X\r\n", r.id));
  }
  // The two empty chains add no line, and lighting has no head.
  EXPECT_EQ(LinesOfTheRows(win32::traceLines()), expected);
  // Each item built is registered, or said to be internal, right after it.
  const auto& lines = win32::traceLines();
  for (size_t i = 0; i < lines.size(); ++i) {
    unsigned id = 0;
    if (std::sscanf(lines[i].c_str(), "to initialize item %08X", &id) != 1) continue;
    size_t next = i + 1;
    while (next < lines.size() && lines[next].find(" item ") == std::string::npos) ++next;  // the kind's own
    ASSERT_LT(next, lines.size());
    EXPECT_TRUE(lines[next] == Line("register item %08X\r\n", id) ||
                lines[next] == Line("register internal item %08X\r\n", id))
        << lines[next];
  }
}

TEST_F(CatalogueTest, RegistrarSeesExactlyTheCatalogue) {
  size_t mark = b.machine().log().mark();
  Load();
  // The stored kinds read their store on the first get; only the fan speeds, the core ratio items,
  // the three load-line options and the lighting items read a variable as they are built, one read
  // each, and the lighting items close the catalogue. "CPU L2 Voltage" reads the efficient-core
  // count from the internal item the core select item has already read.
  constexpr size_t LOAD_LINE_ITEMS = 3;
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark),
            FAN_SPEED_ITEMS + CORE_RATIO_READS + LOAD_LINE_ITEMS + std::size(LIGHTING));
  auto items = Registered();
  ASSERT_GE(items.size(), std::size(LIGHTING));
  for (size_t i = 0; i < std::size(LIGHTING); ++i)
    EXPECT_EQ(items[items.size() - std::size(LIGHTING) + i].id, LIGHTING[i]);
  size_t rows = 0;
  for (uint32_t i = 0; i < items.size(); ++i) {
    const Row* found = Find(items[i].id);
    if (!found) continue;
    const Row& r = *found;
    EXPECT_EQ(r.id, CATALOGUE[rows].id) << "out of order";
    ++rows;
    SCOPED_TRACE(Line("%08X", r.id));
    EXPECT_EQ(items[i].id, r.id);
    EXPECT_STREQ(items[i].name ? items[i].name : "", r.name ? r.name : "");
    EXPECT_EQ(items[i].flags, ITEM_FLAG_READ_ONLY);
    EXPECT_EQ(items[i].step, r.step);
    EXPECT_EQ(items[i].count, r.count);
    EXPECT_EQ(items[i].options, nullptr);
    ITEM_STATUS s = Get(i);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, r.value);
    s = ITEM_STATUS{};
    s.value = 12;
    s.operation = ITEM_OP_SAVE;
    Brisol_SetItem(i, &s);
    EXPECT_EQ(s.status, ITEM_STATUS_UNSUPPORTED);
    EXPECT_EQ(s.value, 12);
  }
  EXPECT_EQ(rows, std::size(CATALOGUE));
  // Each object takes exactly the bytes of its kind.
  EXPECT_EQ(ArenaUsed(), ArenaOfAllChains());
}

TEST_F(CatalogueTest, OnlyProcessAttachBuildsAndEveryReasonSucceeds) {
  for (uint32_t reason : {DLL_THREAD_ATTACH_REASON, DLL_THREAD_DETACH_REASON, DLL_PROCESS_DETACH_REASON})
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), 1);
  EXPECT_EQ(Brisol_ItemCount(), 0u);
  EXPECT_TRUE(win32::traceLines().empty());
  Load();
  size_t lines = win32::traceLines().size(), registered = Brisol_ItemCount();
  EXPECT_GE(registered, std::size(CATALOGUE));
  DllMain(nullptr, DLL_PROCESS_DETACH_REASON, nullptr);
  EXPECT_EQ(win32::traceLines().size(), lines);
  EXPECT_EQ(Brisol_ItemCount(), registered);  // never unregistered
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
  g_pItemCapability = nullptr;
  Load();
  auto items = Registered();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].id, 0x00060001u);
  EXPECT_EQ(g_pItemCapability, nullptr);
  const auto& lines = win32::traceLines();
  auto at = std::find(lines.begin(), lines.end(), "to initialize item 00060008\r\n");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(at[1], "item 00060008 not built: arena exhausted\r\n");
  EXPECT_NE(lines.back().find(" not built: arena exhausted\r\n"), std::string::npos) << "the last step still ran";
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

// Group 0x03 on a full processor registers its head and its 22 visible items; a processor
// without a feature loses exactly the items whose constructors make them internal. The AVX offset
// and the efficient-core select and ratio stay registered without their feature (and fail).
TEST(CpuTuningCatalogue, GroupThreeRegistersTheItemsTheProcessorSupports) {
  struct {
    std::vector<std::string> settings;
    std::set<uint32_t> missing;
  } cases[] = {
      {{}, {}},
      {{"cpu.efficient_cores=0"}, {0x030D0026}},
      {{"igd.present=false"}, {0x03010060, 0x03020061}},
      {{"cpu.avx_offset_supported=false"}, {}},
  };
  for (const auto& c : cases) {
    struct Fixture : CatalogueTest {
      using CatalogueTest::CatalogueTest;
      void TestBody() override {}
    } f(c.settings);
    f.SetUp();
    f.Load();
    std::set<uint32_t> group3;
    for (const ITEM_INFO& info : CatalogueTest::Registered())
      if (ITEM_ID_GROUP(info.id) == 0x03) group3.insert(info.id);
    EXPECT_EQ(group3.size(), 23 - c.missing.size()) << (c.settings.empty() ? "full" : c.settings[0]);
    for (uint32_t id : c.missing) EXPECT_EQ(group3.count(id), 0u) << std::hex << id;
    f.TearDown();
  }
}

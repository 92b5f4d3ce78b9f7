// The core select and turbo ratio items on the board's processor: their ranges from the ratio
// registers and the mailbox, reads per active-core group, the staged ratios committed to the
// ratio-limit MSRs and the mailbox or to the OCMR settings, and the efficient-core items on a
// part that has none.
#include "kestrel/cpu/core_ratio_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/firmware/acpi_tables.h"
#include "board/firmware/variable_store.h"
#include "brisol.h"
#include "halvek_board.h"
#include "kestrel/firmware/uefi_variable.h"
#include "kestrel/items/chain.h"
#include "kestrel/items/entry.h"
#include "kestrel/tests/item_calls.h"
#include "kestrel/tests/items/catalogue_fixture.h"
#include "kestrel/tests/library_state.h"
#include "registered_items.h"
#include "regs/cpu_regs.h"
#include "regs/oc_mailbox_regs.h"
#include "win32/trace_sink.h"

using namespace cpu;
using namespace kestrel;

namespace {

constexpr uint32_t P_SELECT = 0x030600F0, E_SELECT = 0x030600F5, DEFAULT_RATIO = 0x030600F9, P_RATIO = 0x03060013,
                   E_RATIO = 0x03060015;
// The board's part: base ratio 36, turbo 52/52/51/51/50/50/49/49, efficient cores 39, ceiling 85.
constexpr uint64_t FUSED_TURBO = 0x3131323233333434;
constexpr uint8_t BASE = 36;

// The load's trace lines that registered an efficient-core item internal.
size_t InternalEfficientCoreLines() {
  size_t n = 0;
  for (const std::string& line : win32::traceLines())
    if (line == "register internal item 030600F5\r\n" || line == "register internal item 03060015\r\n") ++n;
  return n;
}

// A board with its knobs and the library loaded on it, as the host finds it.
struct LoadedBoard {
  explicit LoadedBoard(std::vector<std::string> settings) : b({.settings = std::move(settings)}) {
    halvek::attach(b);
    ForgetLoadedLibrary();
    DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
    internalLines = InternalEfficientCoreLines();
  }
  ~LoadedBoard() { halvek::detach(); }

  // The registered descriptor of `id`, or one with id 0.
  ITEM_INFO Registered(uint32_t id) { return RegisteredInfo(id); }
  board::Board b;
  size_t internalLines = 0;  // of the efficient-core items
};

struct CoreRatioTest : CatalogueTest {
  explicit CoreRatioTest(std::vector<std::string> settings = {}) : CatalogueTest(std::move(settings)) {}
  size_t internalLines = 0;  // of the efficient-core items

  void SetUp() override {
    CatalogueTest::SetUp();
    DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
    internalLines = InternalEfficientCoreLines();
    Remark();
  }
  void Remark() {
    mark = b.machine().log().mark();
    win32::clearTrace();
  }

  static ITEM_STATUS Get(C_ITEM* item) { return CallGetItem(item, 0x5A5A); }
  static ITEM_STATUS Set(C_ITEM* item, int32_t value, uint32_t operation) {
    return CallSetItem(item, value, operation);
  }
  // A ratio staged for one group: the select item, then the ratio item.
  static void Stage(C_ITEM* select, C_ITEM* ratio, uint8_t group, uint8_t wanted, uint32_t operation) {
    ASSERT_EQ(Set(select, group, operation).status, ITEM_STATUS_DONE);
    ASSERT_EQ(Set(ratio, wanted - BASE, operation).status, ITEM_STATUS_DONE);
  }
  static ITEM_STATUS Commit(C_ITEM* select, C_ITEM* ratio, uint32_t operation) {
    EXPECT_EQ(Set(select, CORE_SELECT_COMMIT, operation).status, ITEM_STATUS_DONE);
    return Set(ratio, 0, operation);
  }

  std::vector<board::Access> MsrWrites(uint32_t index) {
    std::vector<board::Access> out;
    for (const board::Access& a : b.machine().log().of(board::AccessKind::MsrWrite, mark))
      if (a.address == index) out.push_back(a);
    return out;
  }
  // The mailbox commands sent since the mark, as command words.
  std::vector<uint32_t> MailboxCommands() {
    std::vector<uint32_t> out;
    for (const board::Access& a : MsrWrites(MSR_OC_MAILBOX))
      out.push_back(uint32_t(a.value >> 32) & ~OC_COMMAND_WORD_RUN_BUSY);
    return out;
  }
  uint8_t Ocmr(uint32_t offset) {
    board::UefiVariable* v =
        b.firmware().variables().find(u"VARSTORE_OCMR_SETTINGS_NAME", board::guidFromText(board::OCMR_GUID));
    return v ? v->data.at(offset) : 0xEE;
  }
  bool Traced(const std::string& line) {
    const auto& lines = win32::traceLines();
    return std::find(lines.begin(), lines.end(), line + "\r\n") != lines.end();
  }
};

struct LockedCoreRatioTest : CoreRatioTest {
  LockedCoreRatioTest() : CoreRatioTest({"cpu.oc_locked=true"}) {}
};
struct NoEfficientCoresTest : CoreRatioTest {
  NoEfficientCoresTest() : CoreRatioTest({"cpu.efficient_cores=0"}) {}
};
struct TurboOffTest : CoreRatioTest {
  TurboOffTest() : CoreRatioTest({"cpu.turbo_disabled=true"}) {}
};

}  // namespace

// The ranges the ratio items take from the part, by scenario.
TEST(CoreRatioRanges, FollowTheRatioRegistersAndTheMailbox) {
  struct Case {
    const char* settings;
    uint32_t id;
    uint32_t minimum, count;
    bool readOnly;  // beyond the read-only flag of the descriptor
  };
  const Case cases[] = {
      // Fully unlocked: up to the mailbox's ceiling of 85.
      {"", P_RATIO, 36, 50, true},
      {"", E_RATIO, 36, 50, true},
      // Two bins: up to the ratio-limit MSR's group 0 (52 and 39).
      {"cpu.oc_bins=2", P_RATIO, 36, 17, true},
      {"cpu.oc_bins=2", E_RATIO, 36, 4, true},
      // Group 0 below the base ratio leaves the one value, not a count wrapped past zero.
      {"cpu.oc_bins=2;cpu.efficient_turbo_ratio_limit=0x2020202020202020", E_RATIO, 36, 1, true},
      // A flex ratio moves the lowest value; with turbo off it does not.
      {"cpu.flex_ratio=30", P_RATIO, 30, 56, true},
      {"cpu.flex_ratio=30;cpu.turbo_disabled=true", P_RATIO, 36, 50, true},
      {"cpu.turbo_ratio_programmable=false;cpu.flex_ratio=30", P_RATIO, 36, 50, true},
      // The descriptor's own range.
      {"", DEFAULT_RATIO, 8, 76, false},
      // The select items count the groups the firmware found.
      {"", P_SELECT, 0, 2, true},
      {"", E_SELECT, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " item " + std::to_string(c.id));
    std::vector<std::string> settings;
    std::string all = c.settings;
    for (size_t at = 0; at < all.size();) {
      size_t end = std::min(all.find(';', at), all.size());
      settings.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    LoadedBoard loaded(settings);
    ITEM_INFO info = loaded.Registered(c.id);
    ASSERT_EQ(info.id, c.id);
    EXPECT_EQ(info.minimum, c.minimum);
    EXPECT_EQ(info.count, c.count);
    EXPECT_EQ((info.flags & ITEM_FLAG_READ_ONLY) != 0, c.readOnly);
    EXPECT_EQ(info.flags & ITEM_FLAG_INTERNAL, 0u);
  }
}

TEST_F(CoreRatioTest, ReadsTheSelectedGroupAboveTheMinimum) {
  EXPECT_EQ(Get(g_pPerformanceCoreRatio).value, 52 - BASE);
  ASSERT_EQ(Set(g_pPhysicalPerformanceCoreSelect, 2, 0).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Get(g_pPhysicalPerformanceCoreSelect).value, 2);
  EXPECT_EQ(Get(g_pPerformanceCoreRatio).value, 51 - BASE);
  // The firmware's default ratio of that group, minus 8.
  EXPECT_EQ(Get(g_pDefaultPerformanceCoreRatio).value, 51 - 8);
  EXPECT_EQ(Get(g_pEfficientCoreRatio).value, 39 - BASE);
  EXPECT_TRUE(Traced("C_TURBO_RATIO_ITEM::GetItem  = 0x3060013, ItemStatus.value = 0x2"));
  EXPECT_TRUE(Traced("C_TURBO_RATIO_ITEM::GetItem  = 0xF"));
  // Past the groups the value stays as the caller passed it.
  ASSERT_EQ(Set(g_pPhysicalPerformanceCoreSelect, CORE_SELECT_COMMIT, 0).status, ITEM_STATUS_DONE);
  ITEM_STATUS s = Get(g_pPerformanceCoreRatio);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 0x5A5A);
  // A ratio at or below the minimum reads 0.
  ASSERT_EQ(Set(g_pPhysicalPerformanceCoreSelect, 0, 0).status, ITEM_STATUS_DONE);
  b.machine().cpu().setMsr(MSR_TURBO_RATIO_LIMIT, 0x20);
  EXPECT_EQ(Get(g_pPerformanceCoreRatio).value, 0);
  // The default ratio item takes no write.
  Remark();
  EXPECT_EQ(Set(g_pDefaultPerformanceCoreRatio, 5, ITEM_OP_SAVE | ITEM_OP_APPLY).status, ITEM_STATUS_DONE);
  EXPECT_TRUE(b.machine().log().since(mark).empty());
}

TEST_F(TurboOffTest, LiveRatiosReadZero) {
  EXPECT_EQ(Get(g_pPerformanceCoreRatio).value, 0);
  EXPECT_EQ(Get(g_pEfficientCoreRatio).value, 0);
  EXPECT_EQ(Get(g_pDefaultPerformanceCoreRatio).value, 0);
  // CPUID reports no turbo: the items are read-only whatever the registers say.
  EXPECT_NE(RegisteredInfo(P_RATIO).flags & ITEM_FLAG_READ_ONLY, 0u);
}

TEST_F(CoreRatioTest, ApplyCommitWritesStagedGroupsAndTheCoreCeiling) {
  Stage(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, 0, 56, ITEM_OP_APPLY);
  Stage(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, 1, 55, ITEM_OP_APPLY);
  // Staging touches no register.
  EXPECT_TRUE(b.machine().log().of(board::AccessKind::MsrWrite, mark).empty());
  ASSERT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_APPLY).status, ITEM_STATUS_DONE);
  // One write of the register: the staged bytes, the hardware's others.
  auto writes = MsrWrites(MSR_TURBO_RATIO_LIMIT);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].value, (FUSED_TURBO & ~0xFFFFull) | 55 << 8 | 56);
  EXPECT_EQ(b.machine().cpu().msr(MSR_TURBO_RATIO_LIMIT), writes[0].value);
  // Then the core domain's record, read and written back with the highest ratio.
  EXPECT_EQ(MailboxCommands(), (std::vector<uint32_t>{ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE),
                                                      ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE)}));
  EXPECT_EQ(b.ocMailbox().vf(OC_DOMAIN_CORE).maxOcRatio, 56);
  EXPECT_TRUE(Traced("VfItem.VfSettings.MaxOcRatio  = 0x38"));
  // Nothing went to the variable, and the live item reads the new ratio.
  EXPECT_EQ(Ocmr(0x35), 0);
  ASSERT_EQ(Set(g_pPhysicalPerformanceCoreSelect, 0, 0).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Get(g_pPerformanceCoreRatio).value, 56 - BASE);

  // Staged entries stay: a later commit writes them again.
  Remark();
  ASSERT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_APPLY).status, ITEM_STATUS_DONE);
  ASSERT_EQ(MsrWrites(MSR_TURBO_RATIO_LIMIT).size(), 1u);
  EXPECT_EQ(MsrWrites(MSR_TURBO_RATIO_LIMIT)[0].value, writes[0].value);
}

TEST_F(CoreRatioTest, EfficientCommitWritesItsOwnRegisterOnly) {
  Stage(g_pPhysicalEfficientCoreSelect, g_pEfficientCoreRatio, 1, 42, ITEM_OP_APPLY);
  ASSERT_EQ(Commit(g_pPhysicalEfficientCoreSelect, g_pEfficientCoreRatio, ITEM_OP_APPLY).status, ITEM_STATUS_DONE);
  auto writes = b.machine().log().of(board::AccessKind::MsrWrite, mark);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, MSR_SECONDARY_TURBO_RATIO_LIMIT);
  EXPECT_EQ(writes[0].value, 0x272727272727'2A27ull);
}

// Staging lives for one load: the commit of a new process has nothing to write.
TEST_F(CoreRatioTest, CommitWithNothingStagedChangesNoRegisterAndFails) {
  uint8_t ceiling = b.ocMailbox().vf(OC_DOMAIN_CORE).maxOcRatio;
  EXPECT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_APPLY).status,
            ITEM_STATUS_FAILED);
  EXPECT_EQ(Commit(g_pPhysicalEfficientCoreSelect, g_pEfficientCoreRatio, ITEM_OP_APPLY).status, ITEM_STATUS_FAILED);
  EXPECT_TRUE(MsrWrites(MSR_TURBO_RATIO_LIMIT).empty());
  EXPECT_TRUE(MsrWrites(MSR_SECONDARY_TURBO_RATIO_LIMIT).empty());
  EXPECT_TRUE(MailboxCommands().empty()) << "no ceiling of 0 for the core domain";
  EXPECT_EQ(b.ocMailbox().vf(OC_DOMAIN_CORE).maxOcRatio, ceiling);
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 0u);
}

TEST_F(CoreRatioTest, StoreCommitWritesTheVariableAndTheRatioMode) {
  Stage(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, 0, 57, ITEM_OP_SAVE);
  Stage(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, 3, 53, ITEM_OP_SAVE);
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 0u);
  ASSERT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Ocmr(0x35), 57);
  EXPECT_EQ(Ocmr(0x36), 0);
  EXPECT_EQ(Ocmr(0x38), 53);
  EXPECT_EQ(Ocmr(0x34), RATIO_MODE_STORED);
  // Two ratios, the mode's read and its write; the hardware is left alone.
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 4u);
  EXPECT_TRUE(b.machine().log().of(board::AccessKind::MsrWrite, mark).empty());

  // An apply commit after store-side writes stores again instead of touching the register.
  b.firmware().variables().find(u"VARSTORE_OCMR_SETTINGS_NAME", board::guidFromText(board::OCMR_GUID))->data[0x35] = 0;
  Remark();
  ASSERT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_APPLY).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Ocmr(0x35), 57);
  EXPECT_TRUE(b.machine().log().of(board::AccessKind::MsrWrite, mark).empty());
  // That commit cleared the flag: the next one goes to the register side, where nothing is staged.
  Remark();
  EXPECT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_APPLY).status,
            ITEM_STATUS_FAILED);
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 0u) << "it did not store again";
  EXPECT_TRUE(MsrWrites(MSR_TURBO_RATIO_LIMIT).empty());
}

TEST_F(CoreRatioTest, StoreCommitTheVariableRefusesFailsWithoutTheMode) {
  Stage(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, 0, 57, ITEM_OP_SAVE);
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", std::to_string(board::RAMB_ADDRESS)), "");
  EXPECT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Ocmr(0x35), 0);
  EXPECT_EQ(Ocmr(0x34), 0);
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 0u);
  // The staged ratio is still there for the next try.
  ASSERT_EQ(b.machine().knobs().set("memory.fail_map_at", ""), "");
  EXPECT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_SAVE).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Ocmr(0x35), 57);
  EXPECT_EQ(Ocmr(0x34), RATIO_MODE_STORED);
}

TEST_F(CoreRatioTest, StoreCommitWithNothingStagedSetsNoModeAndFails) {
  EXPECT_EQ(Commit(g_pPhysicalEfficientCoreSelect, g_pEfficientCoreRatio, ITEM_OP_SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_SAVE).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Ocmr(0x46), 0);
  EXPECT_EQ(Ocmr(0x34), 0);
  EXPECT_EQ(Ocmr(0x47), 0);
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 0u);
}

TEST_F(CoreRatioTest, RefusedSelectionsAndRatiosChangeNothing) {
  struct Case {
    int32_t selection, value;
  };
  // A selection past the groups but not the commit selector; ratios that do not fit a byte.
  for (Case c : {Case{8, 10}, Case{0x7F, 10}, Case{0, -1}, Case{0, 0xFF - BASE + 1}, Case{1, 0x7FFFFFFF}}) {
    SCOPED_TRACE(std::to_string(c.selection) + " " + std::to_string(c.value));
    for (uint32_t operation : {ITEM_OP_APPLY, ITEM_OP_SAVE}) {
      ASSERT_EQ(Set(g_pPhysicalPerformanceCoreSelect, c.selection, 0).status, ITEM_STATUS_DONE);
      EXPECT_EQ(Set(g_pPerformanceCoreRatio, c.value, operation).status, ITEM_STATUS_FAILED);
    }
  }
  // Nothing was staged on either side: every commit fails and writes nothing.
  Remark();
  for (uint32_t operation : {ITEM_OP_SAVE, ITEM_OP_APPLY, ITEM_OP_APPLY})
    EXPECT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, operation).status, ITEM_STATUS_FAILED)
        << operation;
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 0u);
  EXPECT_TRUE(MsrWrites(MSR_TURBO_RATIO_LIMIT).empty());
  // Without an operation nothing is staged either.
  ASSERT_EQ(Set(g_pPhysicalPerformanceCoreSelect, 0, 0).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Set(g_pPerformanceCoreRatio, 20, 0).status, ITEM_STATUS_DONE);
  Remark();
  EXPECT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_APPLY).status,
            ITEM_STATUS_FAILED);
  EXPECT_TRUE(MsrWrites(MSR_TURBO_RATIO_LIMIT).empty());
}

TEST_F(LockedCoreRatioTest, RefusedCeilingFailsTheCommitAfterTheRegister) {
  Stage(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, 0, 54, ITEM_OP_APPLY);
  EXPECT_EQ(Commit(g_pPhysicalPerformanceCoreSelect, g_pPerformanceCoreRatio, ITEM_OP_APPLY).status,
            ITEM_STATUS_FAILED);
  EXPECT_EQ(MsrWrites(MSR_TURBO_RATIO_LIMIT).size(), 1u);
  EXPECT_TRUE(Traced(
      "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x1 "));
}

TEST_F(NoEfficientCoresTest, EfficientCoreItemsAreRegisteredAndFail) {
  EXPECT_EQ(RegisteredInfo(E_SELECT).id, E_SELECT);
  EXPECT_EQ(RegisteredInfo(E_RATIO).id, E_RATIO);
  EXPECT_EQ(RegisteredInfo(P_RATIO).id, P_RATIO);
  EXPECT_EQ(RegisteredInfo(E_SELECT).count, 0u) << "no group to select";
  EXPECT_EQ(internalLines, 0u);
  for (C_ITEM* item : {g_pPhysicalEfficientCoreSelect, g_pEfficientCoreRatio}) {
    ASSERT_NE(item, nullptr);
    ITEM_INFO info{};
    item->GetInfo(&info);
    EXPECT_EQ(info.flags & ITEM_FLAG_INTERNAL, 0u);
    ITEM_STATUS s = Get(item);
    EXPECT_EQ(s.status, ITEM_STATUS_FAILED) << std::hex << info.id;
    EXPECT_EQ(s.value, 0x5A5A);
    for (uint32_t operation : {ITEM_OP_APPLY, ITEM_OP_SAVE})
      EXPECT_EQ(Set(item, 3, operation).status, ITEM_STATUS_FAILED) << std::hex << info.id;
  }
  EXPECT_EQ(Set(g_pPhysicalEfficientCoreSelect, CORE_SELECT_COMMIT, ITEM_OP_APPLY).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(b.machine().log().count(board::AccessKind::Smi, mark), 0u) << "the group count is cached";
  // Neither the load nor the calls touched the register the part does not have.
  for (board::AccessKind kind : {board::AccessKind::MsrRead, board::AccessKind::MsrWrite})
    for (const board::Access& a : b.machine().log().of(kind, 0)) EXPECT_NE(a.address, MSR_SECONDARY_TURBO_RATIO_LIMIT);
}

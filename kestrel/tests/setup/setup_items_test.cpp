// The setup options of groups 0x0B, 0x10 and 0x11 on the board: the bytes they read and write in
// the firmware's variables, the preset's writes in order, the turbo profile, the request to
// enter setup and the watchdog counting down to a board reset.
#include "kestrel/setup/setup_items.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "acpi/acpi_locator.h"
#include "board/firmware/acpi_tables.h"
#include "board/firmware/variable_mailbox.h"
#include "board/firmware/variable_store.h"
#include "kestrel/items/catalogue.h"
#include "kestrel/items/graphics_flags.h"
#include "kestrel/setup/setup_catalogue.h"
#include "kestrel/tests/item_calls.h"
#include "kestrel/tests/items/catalogue_fixture.h"
#include "regs/superio_regs.h"

using namespace kestrel;

namespace {

// Runs the setup options against an emulated board and checks the bytes in the firmware's
// variables, the requests that changed them and the trace lines left behind. The fixture puts
// itself in front of the firmware's mailbox, records each request block, and then either refuses
// it or lets the firmware serve it. Load builds the items and with them empty caches, so a test
// that prepares variable bytes does so before a load or before an item's first read. Item pointers
// such as g_pFastBoot are usable only after Load. The watchdog test uses the board's clock and
// Super I/O instead of variables.
struct VariableRef {
  const char16_t* name;
  const char* guid;
};
// A variable is identified by name and GUID together. The GUID stays text here and is parsed at
// each lookup.
constexpr VariableRef SETUP = {u"Setup", board::SETUP_GUID};
constexpr VariableRef CPU_SETUP = {u"CpuSetup", board::CPU_SETUP_GUID};
constexpr VariableRef PCH_SETUP = {u"PchSetup", board::PCH_SETUP_GUID};
constexpr VariableRef SA_SETUP = {u"SaSetup", board::SA_SETUP_GUID};
constexpr VariableRef OCMR = {u"VARSTORE_OCMR_SETTINGS_NAME", board::OCMR_GUID};
constexpr VariableRef OS_INDICATIONS = {u"OsIndications", board::GLOBAL_VARIABLE_GUID};

// One request block as the firmware received it.
struct Request {
  std::u16string name;
  uint32_t offset, size, value, command;
  // Lets a test compare a whole list of requests at once, which checks content, order and number
  // together.
  bool operator==(const Request&) const = default;
};

struct SetupTest : CatalogueTest {
  explicit SetupTest(std::vector<std::string> settings = {}) : CatalogueTest(std::move(settings)) {}
  std::vector<Request> requests;

  void SetUp() override {
    CatalogueTest::SetUp();
    AcpiLocatorForget();
    SmiMailboxForget();
    // Sees each block before the firmware's mailbox serves it.
    b.machine().smi().on(SMI_VARIABLE_MAILBOX, [this](const board::SmiContext&) {
      const uint8_t* block = b.machine().memory().bytesAt(board::RAMB_ADDRESS, board::MAILBOX_REQUEST_SIZE);
      Request r{};
      std::memcpy(&r.offset, block + board::MAILBOX_OFFSET, 4);
      std::memcpy(&r.size, block + board::MAILBOX_LENGTH, 4);
      std::memcpy(&r.value, block + board::MAILBOX_VALUE, 4);
      std::memcpy(&r.command, block + board::MAILBOX_COMMAND, 4);
      for (size_t at = board::MAILBOX_NAME; at + 1 < board::MAILBOX_REQUEST_SIZE; at += 2) {
        char16_t c = char16_t(block[at] | block[at + 1] << 8);
        if (!c) break;
        r.name += c;
      }
      requests.push_back(r);
      // A firmware that refuses reads answers in the command word and serves nothing.
      bool refused = std::find(refusedRequests.begin(), refusedRequests.end(), r) != refusedRequests.end();
      if ((refuseReads && r.command == VARIABLE_COMMAND_READ) || refused) {
        uint32_t refused = board::MAILBOX_STATUS_DEVICE_ERROR;
        std::memcpy(b.machine().memory().bytesAt(board::RAMB_ADDRESS + board::MAILBOX_COMMAND, 4), &refused, 4);
        return;
      }
      b.firmware().mailbox().serve();
    });
  }
  bool refuseReads = false;
  std::vector<Request> refusedRequests;  // answered with a device error
  void MailboxUnmappable(bool unmappable) {
    ASSERT_EQ(
        b.machine().knobs().set("memory.fail_map_at", unmappable ? std::to_string(board::RAMB_ADDRESS) : std::string()),
        "");
  }

  // Gives the stored bytes themselves, for preparing values as well as checking them. A missing
  // variable fails the test and yields an empty vector, so there is still something to refer to.
  std::vector<uint8_t>& Bytes(const VariableRef& v) {
    board::UefiVariable* var = b.firmware().variables().find(v.name, board::guidFromText(v.guid));
    EXPECT_NE(var, nullptr);
    static std::vector<uint8_t> none;
    return var ? var->data : none;
  }

  static ITEM_STATUS Get(C_ITEM* item) { return CallGetItem(item); }
  static ITEM_STATUS Set(C_ITEM* item, int32_t value, uint32_t operation = ITEM_OP_SAVE) {
    return CallSetItem(item, value, operation);
  }
  static std::vector<std::string> TraceSince(size_t from) {
    const auto& lines = win32::traceLines();
    // A start position beyond the end, possible once the trace has been cleared, gives an empty
    // list instead of an invalid iterator.
    return {lines.begin() + std::min(from, lines.size()), lines.end()};
  }
  // The result points into registered, which the next call replaces. Finish with one registration
  // before asking for another.
  const ITEM_INFO* Registration(uint32_t id) {
    registered = Registered();
    int32_t index = RegisteredIndex(id);
    return index < 0 ? nullptr : &registered[size_t(index)];
  }
  std::vector<ITEM_INFO> registered;
};

struct VariableRow {
  // The address of the global pointer, not its value: this table is initialised before any load
  // has built the items, and each load sets the pointers again.
  C_ITEM** item;
  uint32_t id;
  const char* name;
  VariableRef variable;
  uint32_t offset;
};

// The first sixteen rows are also the options the power save preset writes, in the same order. The
// last two are the boot options.
const VariableRow VARIABLE_ITEMS[] = {
    {&g_pSpeedStep, 0x0B070060, "Intel(R) SpeedStep(tm)", CPU_SETUP, 10},
    {&g_pCpuCStates, 0x0B070061, "CPU C states", CPU_SETUP, 21},
    {&g_pPackageCStateLimit, 0x0B070062, "Package C State Limit", CPU_SETUP, 76},
    {&g_pPciExpressNativePowerManagement, 0x0B070063, "PCI Express Native Power Management", SETUP, 80},
    {&g_pNativeAspm, 0x0B070064, "Native ASPM", SETUP, 81},
    {&g_pPchDmiAspm, 0x0B070065, "PCH DMI ASPM", PCH_SETUP, 1304},
    {&g_pAspm, 0x0B070066, "ASPM", PCH_SETUP, 284},
    {&g_pDmiAspm, 0x0B070067, "DMI ASPM", SA_SETUP, 174},
    {&g_pDmiGen3Aspm, 0x0B070068, "DMI Gen3 ASPM", SA_SETUP, 173},
    {&g_pPegAspm, 0x0B070069, "PEG - ASPM", SA_SETUP, 891},
    {&g_pHotPlug1, 0x0B070070, "Hot Plug 1", PCH_SETUP, 83},
    {&g_pHotPlug2, 0x0B070071, "Hot Plug 2", PCH_SETUP, 84},
    {&g_pHotPlug3, 0x0B070072, "Hot Plug 3", PCH_SETUP, 85},
    {&g_pHotPlug4, 0x0B070073, "Hot Plug 4", PCH_SETUP, 86},
    {&g_pHotPlug5, 0x0B070074, "Hot Plug 5", PCH_SETUP, 87},
    {&g_pHotPlug6, 0x0B070075, "Hot Plug 6", PCH_SETUP, 88},
    {&g_pFastBoot, 0x10080003, "Fast Boot", SETUP, 2},
    {&g_pBootModeAfterG3, 0x10080004, "Boot mode afer G3", SETUP, 0xD10},
};

}  // namespace

TEST_F(SetupTest, GroupsRegisterTheirItemsInChainOrder) {
  Load();
  std::vector<uint32_t> ids;
  for (const ITEM_INFO& info : Registered())
    if (ITEM_ID_GROUP(info.id) == 0x0B || ITEM_ID_GROUP(info.id) == 0x10 || ITEM_ID_GROUP(info.id) == 0x11)
      ids.push_back(info.id);
  // The turbo profile makes itself internal while the integrated graphics flag is 1.
  EXPECT_EQ(ids,
            (std::vector<uint32_t>{0x0B0600A0, 0x0B060001, 0x0B070060, 0x0B070061, 0x0B070062, 0x0B070063, 0x0B070064,
                                   0x0B070065, 0x0B070066, 0x0B070067, 0x0B070068, 0x0B070069, 0x0B070070, 0x0B070071,
                                   0x0B070072, 0x0B070073, 0x0B070074, 0x0B070075, 0x0B060055, 0x100600A0, 0x10070002,
                                   0x10080003, 0x10080004, 0x110600A0, 0x11060007}));
  const auto& lines = win32::traceLines();
  // The item's trace must be three lines in a row: the start of its initialisation, its
  // constructor's own line, then the registration as internal.
  auto at = std::find(lines.begin(), lines.end(), "to initialize item 0B060024\r\n");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(at[1], "C_TURBO_PROFILE::C_TURBO_PROFILE\r\n");
  EXPECT_EQ(at[2], "register internal item 0B060024\r\n");
  // The two overclocking settings are built silently, before the items that use them.
  EXPECT_NE(g_pOcmrTurboProfile, nullptr);
  EXPECT_NE(g_pOcmrTurboProfileInverse, nullptr);
  // Neither id may appear in any line of the trace, not just in the lines about initialisation.
  for (const char* id : {"0B24FF00", "0B24FF16"})
    for (const std::string& line : lines) EXPECT_EQ(line.find(id), std::string::npos) << line;

  struct Flags {
    uint32_t id, flags, step, count;
  };
  for (const Flags& f : {Flags{0x0B060001, ITEM_FLAG_B27, 0, 0}, Flags{0x0B060055, ITEM_FLAG_B27, 0, 0},
                         Flags{0x10070002, 0, 1, 2}, Flags{0x11060007, ITEM_FLAG_B27, 0, 0}}) {
    const ITEM_INFO* info = Registration(f.id);
    ASSERT_NE(info, nullptr) << std::hex << f.id;
    EXPECT_EQ(info->flags, f.flags) << std::hex << f.id;
    EXPECT_EQ(info->step, f.step);
    EXPECT_EQ(info->count, f.count);
  }
  // An internal item isn't in the list that Registration searches, so its data is taken from the
  // item itself.
  ITEM_INFO turbo;
  g_pSetTurboProfile->GetInfo(&turbo);
  EXPECT_EQ(turbo.flags, ITEM_FLAG_INTERNAL);
  EXPECT_EQ(turbo.step, 1u);
  EXPECT_EQ(turbo.count, 3u);
}

// The graphics ratio item, built first, clears the flag when the host bridge reports the device
// disabled.
struct SetupWithoutGraphicsTest : SetupTest {
  SetupWithoutGraphicsTest() : SetupTest({"igd.present=false"}) {}
};

TEST_F(SetupWithoutGraphicsTest, TurboProfileIsRegisteredWithoutIntegratedGraphics) {
  Load();
  EXPECT_EQ(IGD_OR_OGD, 0);
  // The flag is a global that outlives this test. It is put back before the assertions below,
  // since a failing ASSERT leaves the test at once.
  IGD_OR_OGD = 1;
  ASSERT_NE(Registration(0x0B060024), nullptr);
  EXPECT_STREQ(Registration(0x0B060024)->name, "Set Turbo Profile");
  EXPECT_EQ(Registration(0x0B060024)->flags, 0u);
}

TEST_F(SetupTest, VariableItemsReadAndWriteTheirOneByte) {
  Load();
  for (const VariableRow& row : VARIABLE_ITEMS) {
    SCOPED_TRACE(row.name);
    const ITEM_INFO* info = Registration(row.id);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, row.name);
    EXPECT_EQ(info->defaultValue, 0);
    std::vector<uint8_t>& bytes = Bytes(row.variable);
    // The byte after the item's must exist for the guards below. The one before does, as the
    // smallest offset in the table is 2.
    ASSERT_GT(bytes.size(), row.offset + 1);
    // Guard bytes on both sides show a read or write that is wider than one byte or off by one.
    bytes[row.offset - 1] = 0xA5;
    bytes[row.offset] = 0x5A;
    bytes[row.offset + 1] = 0xA5;
    requests.clear();

    ITEM_STATUS s = Get(*row.item);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, 0x5A);
    // 0x133 doesn't fit one byte: the request carries it whole, while the variable keeps 0x33 and
    // the guards stay as they were.
    s = Set(*row.item, 0x133);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(bytes[row.offset], 0x33);
    EXPECT_EQ(bytes[row.offset - 1], 0xA5);
    EXPECT_EQ(bytes[row.offset + 1], 0xA5);
    std::u16string name = row.variable.name;
    // One read and one write and nothing else, so the save neither reads first nor verifies
    // afterwards.
    EXPECT_EQ(requests, (std::vector<Request>{{name, row.offset, 1, 0, VARIABLE_COMMAND_READ},
                                              {name, row.offset, 1, 0x133, VARIABLE_COMMAND_WRITE}}));
  }
}

TEST_F(SetupTest, BootOptionsCarryTheirTextsAndZeroIsTheDefault) {
  Load();
  const ITEM_INFO* fast = Registration(0x10080003);
  ASSERT_NE(fast, nullptr);
  ASSERT_EQ(fast->count, 2u);
  ASSERT_NE(fast->options, nullptr);
  EXPECT_STREQ(fast->options[0], "Disabled");
  EXPECT_STREQ(fast->options[1], "Auto");
  const ITEM_INFO* g3 = Registration(0x10080004);
  ASSERT_NE(g3, nullptr);
  ASSERT_EQ(g3->count, 2u);
  EXPECT_STREQ(g3->options[0], "Normal Boot");
  EXPECT_STREQ(g3->options[1], "Fast Boot");

  ITEM_STATUS s = Get(g_pFastBoot);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE + ITEM_STATUS_AT_DEFAULT);
  EXPECT_EQ(s.value, 0);
  // The item has already cached 0, so this change stays unseen until the load below builds it
  // anew.
  Bytes(SETUP)[2] = 1;
  Load();  // a fresh cache
  s = Get(g_pFastBoot);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 1);
}

TEST_F(SetupTest, PowerSavePresetWritesSixteenOptionsInOrder) {
  struct Write {
    const char16_t* name;
    uint32_t offset;
    uint32_t on, off;
  };
  const Write WRITES[] = {
      {u"CpuSetup", 10, 1, 1}, {u"CpuSetup", 21, 1, 0xFF}, {u"CpuSetup", 76, 6, 0xFF}, {u"Setup", 80, 1, 1},
      {u"Setup", 81, 1, 0},    {u"PchSetup", 1304, 2, 0},  {u"PchSetup", 284, 2, 4},   {u"SaSetup", 174, 2, 0},
      {u"SaSetup", 173, 2, 0}, {u"SaSetup", 891, 3, 0},    {u"PchSetup", 83, 0, 0},    {u"PchSetup", 84, 0, 0},
      {u"PchSetup", 85, 0, 0}, {u"PchSetup", 86, 0, 0},    {u"PchSetup", 87, 0, 0},    {u"PchSetup", 88, 0, 0},
  };
  struct Case {
    int32_t value;
    bool on;
    const char* setTrace;
    const char* getTrace;
  };
  for (const Case& c : {Case{5, true, "C_POWER_SAVE_C_STATE set =5\r\n", "C_POWER_SAVE_C_STATE get =0x6\r\n"},
                        Case{0, false, "C_POWER_SAVE_C_STATE set =0\r\n", "C_POWER_SAVE_C_STATE get =0xFF\r\n"}}) {
    SCOPED_TRACE(c.value);
    Load();
    requests.clear();
    size_t from = win32::traceLines().size();
    ITEM_STATUS s = Set(g_pSetPowerSaveCState, c.value, 0);  // the caller's operation does not matter
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    // Every option is read before the first write.
    std::vector<Request> expected;
    for (const Write& w : WRITES) expected.push_back({w.name, w.offset, 1, 0, VARIABLE_COMMAND_READ});
    for (const Write& w : WRITES)
      expected.push_back({w.name, w.offset, 1, c.on ? w.on : w.off, VARIABLE_COMMAND_WRITE});
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(Bytes(CPU_SETUP)[21], c.on ? 1 : 0xFF);
    EXPECT_EQ(Bytes(CPU_SETUP)[76], c.on ? 6 : 0xFF);
    EXPECT_EQ(Bytes(PCH_SETUP)[284], c.on ? 2 : 4);

    // The items' caches answer: the variables are not read again.
    requests.clear();
    s = Get(g_pSetPowerSaveCState);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, c.on ? 1 : 0);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(TraceSince(from), (std::vector<std::string>{c.setTrace, c.getTrace}));
  }
}

// A write that fails leaves the board as it was: what the rows before it wrote is put back, last
// first, and a put-back that fails too is named; the rows after it are never written.
TEST_F(SetupTest, PowerSavePresetIsAllOrNothing) {
  Bytes(CPU_SETUP)[10] = 0;
  Bytes(CPU_SETUP)[21] = 1;
  Bytes(CPU_SETUP)[76] = 8;
  Bytes(SETUP)[80] = 0;
  Bytes(SETUP)[81] = 1;
  Load();
  std::vector<std::vector<uint8_t>> before;
  for (const VariableRef& v : {SETUP, CPU_SETUP, PCH_SETUP, SA_SETUP}) before.push_back(Bytes(v));
  refusedRequests = {{u"PchSetup", 284, 1, 4, VARIABLE_COMMAND_WRITE}};  // row 7, "ASPM"
  requests.clear();
  EXPECT_EQ(Set(g_pSetPowerSaveCState, 0).status, ITEM_STATUS_FAILED);
  std::vector<Request> writes;
  for (const Request& r : requests)
    if (r.command == VARIABLE_COMMAND_WRITE) writes.push_back(r);
  const Request W = {u"", 0, 1, 0, VARIABLE_COMMAND_WRITE};
  auto Write = [&](const char16_t* name, uint32_t offset, uint32_t value) {
    Request r = W;
    r.name = name, r.offset = offset, r.value = value;
    return r;
  };
  EXPECT_EQ(writes,
            (std::vector<Request>{Write(u"CpuSetup", 10, 1), Write(u"CpuSetup", 21, 0xFF), Write(u"CpuSetup", 76, 0xFF),
                                  Write(u"Setup", 80, 1), Write(u"Setup", 81, 0), Write(u"PchSetup", 1304, 0),
                                  Write(u"PchSetup", 284, 4), Write(u"PchSetup", 1304, 0), Write(u"Setup", 81, 1),
                                  Write(u"Setup", 80, 0), Write(u"CpuSetup", 76, 8), Write(u"CpuSetup", 21, 1),
                                  Write(u"CpuSetup", 10, 0)}));
  std::vector<std::vector<uint8_t>> after;
  for (const VariableRef& v : {SETUP, CPU_SETUP, PCH_SETUP, SA_SETUP}) after.push_back(Bytes(v));
  EXPECT_EQ(after, before);
  EXPECT_EQ(Get(g_pCpuCStates).value, 1);

  // The put-back of "CPU C states" fails as well: named, and the others are still put back.
  refusedRequests.push_back({u"CpuSetup", 21, 1, 1, VARIABLE_COMMAND_WRITE});
  size_t from = win32::traceLines().size();
  EXPECT_EQ(Set(g_pSetPowerSaveCState, 0).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(TraceSince(from), (std::vector<std::string>{"C_POWER_SAVE_C_STATE set =0\r\n",
                                                        "C_POWER_SAVE_C_STATE cannot put back item 0B070061\r\n"}));
  EXPECT_EQ(Bytes(CPU_SETUP)[21], 0xFF);
  EXPECT_EQ(Bytes(CPU_SETUP)[76], 8);
  EXPECT_EQ(Bytes(SETUP)[81], 1);
}

TEST_F(SetupTest, PowerSaveIsOnOnlyWithCStatesAndTheDeepestPackageLimit) {
  struct Case {
    uint8_t cStates, limit;
    int32_t value;
  };
  // Both comparisons are exact. A limit of 8 is not accepted in place of 6, nor is a C state value
  // of 2 in place of 1.
  for (const Case& c : {Case{1, 6, 1}, Case{1, 8, 0}, Case{0, 6, 0}, Case{2, 6, 0}}) {
    // Prepared before the load, so the new items have empty caches and read these bytes.
    Bytes(CPU_SETUP)[21] = c.cStates;
    Bytes(CPU_SETUP)[76] = c.limit;
    Load();
    ITEM_STATUS s = Get(g_pSetPowerSaveCState);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, c.value) << int(c.cStates) << " " << int(c.limit);
  }
}

TEST_F(SetupTest, TurboProfileStoresTheProfileAndItsInverse) {
  struct Case {
    int32_t value;
    uint32_t operation;
    bool stored;
    uint8_t profile, inverse;
    int32_t returned;
  };
  // 0x12 is stored as 2, so its upper bits are dropped. The second byte is 1 for profile 0 and 0
  // for profile 2, and a save hands that inverse back in the status value. Without the save flag
  // both bytes keep 0xEE and the caller's 7 comes back unchanged.
  for (const Case& c : {Case{0x12, ITEM_OP_SAVE, true, 2, 0, 0}, Case{0, ITEM_OP_SAVE, true, 0, 1, 1},
                        Case{0x12, ITEM_OP_SAVE | ITEM_OP_APPLY, true, 2, 0, 0}, Case{7, 0, false, 0xEE, 0xEE, 7},
                        Case{7, ITEM_OP_APPLY, false, 0xEE, 0xEE, 7}}) {
    SCOPED_TRACE(testing::Message() << c.value << " op " << c.operation);
    Bytes(OCMR)[47] = 0xEE;
    Bytes(OCMR)[48] = 0xEE;
    Load();
    requests.clear();
    size_t from = win32::traceLines().size();
    ITEM_STATUS s = Set(g_pSetTurboProfile, c.value, c.operation);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(s.value, c.returned);
    EXPECT_EQ(Bytes(OCMR)[47], c.profile);
    EXPECT_EQ(Bytes(OCMR)[48], c.inverse);
    // The two writes are the only requests. Apply alone sends none.
    EXPECT_EQ(requests.size(), c.stored ? 2u : 0u);
    // Both lines appear in each case, so the second one is no proof that anything was stored.
    EXPECT_EQ(TraceSince(from),
              (std::vector<std::string>{"C_TURBO_PROFILE::SetItem\r\n", "apply TURBO_PROFILE_SETTINGS Done\r\n"}));
  }
  ITEM_STATUS s = Get(g_pSetTurboProfile);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  // The last case stored nothing, so the bytes still hold 0xEE. The item reports 1, not the raw
  // byte.
  EXPECT_EQ(s.value, 1);
  EXPECT_EQ(win32::traceLines().back(), "C_TURBO_PROFILE::GetItem\r\n");
}

TEST_F(SetupTest, SystemPerformanceKeepsOneByteInMemory) {
  Load();
  requests.clear();
  size_t mark = b.machine().log().mark();
  EXPECT_EQ(Get(g_pSystemPerformance).value, 0);
  // No save flag is needed here: operation 0 already changes the value, and only the low byte of
  // 0x1FF is kept.
  EXPECT_EQ(Set(g_pSystemPerformance, 0x1FF, 0).status, ITEM_STATUS_DONE);
  ITEM_STATUS s = Get(g_pSystemPerformance);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 0xFF);
  EXPECT_TRUE(requests.empty());
  // Stronger than counting requests: the calls left no access of any kind in the board's log.
  EXPECT_TRUE(b.machine().log().since(mark).empty());
  Load();
  EXPECT_EQ(Get(g_pSystemPerformance).value, 0) << "a new load starts at 0";
}

TEST_F(SetupTest, EnterSetupSetsBootToFirmwareAndKeepsTheOtherIndications) {
  std::vector<uint8_t>& indications = Bytes(OS_INDICATIONS);
  // Bit 0 is the UEFI request to boot into the firmware's setup. It starts clear here, and 0x46 |
  // 1 is 0x47, so the other bits of the byte must survive. The second byte is a guard.
  indications[0] = 0x46;
  indications[1] = 0x12;
  Load();
  requests.clear();
  // The value doesn't matter: 0 sets the bit just as 1 does.
  for (int32_t value : {0, 1}) {
    ITEM_STATUS s = Set(g_pEnterBiosSetting, value, 0);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    EXPECT_EQ(indications[0], 0x47);
    EXPECT_EQ(indications[1], 0x12);
  }
  // Two requests for each set. The second set reads the variable again instead of trusting the
  // first result, so indications set in the meantime are kept.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0], (Request{u"OsIndications", 0, 1, 0, VARIABLE_COMMAND_READ}));
  EXPECT_EQ(requests[1], (Request{u"OsIndications", 0, 1, 0x47, VARIABLE_COMMAND_WRITE}));
  EXPECT_EQ(Get(g_pEnterBiosSetting).status, ITEM_STATUS_UNSUPPORTED);
}

TEST_F(SetupTest, EnterSetupWritesNothingOverAnIndicationItCouldNotRead) {
  Bytes(OS_INDICATIONS)[0] = 0x46;
  Load();
  requests.clear();
  refuseReads = true;
  EXPECT_EQ(Set(g_pEnterBiosSetting, 1, 0).status, ITEM_STATUS_FAILED);
  // The read is the only request. Writing without knowing the old byte would wipe the other
  // indications.
  EXPECT_EQ(requests, (std::vector<Request>{{u"OsIndications", 0, 1, 0, VARIABLE_COMMAND_READ}}));
  EXPECT_EQ(Bytes(OS_INDICATIONS)[0], 0x46);
  MailboxUnmappable(true);
  // Refusal is switched off so that the next failure can come only from the mapping.
  refuseReads = false;
  EXPECT_EQ(Set(g_pEnterBiosSetting, 1, 0).status, ITEM_STATUS_FAILED);
  // Still the one request from before: without the mapping no block reaches the firmware at all.
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_EQ(Bytes(OS_INDICATIONS)[0], 0x46);
}

// With the mailbox unmappable every option, the preset and the turbo profile report failure,
// make up no value and change nothing; once it maps again they read what the variables hold.
TEST_F(SetupTest, OptionsFailWhileTheMailboxCannotBeMapped) {
  // Set before the load and different from the defaults, so the reads at the end can tell real
  // contents from made-up zeros.
  Bytes(SETUP)[2] = 1;
  Bytes(CPU_SETUP)[21] = 1;
  Bytes(CPU_SETUP)[76] = 6;
  Bytes(OCMR)[47] = 0xEE;
  Load();
  requests.clear();
  MailboxUnmappable(true);
  std::vector<std::vector<uint8_t>> before;
  // Copies of the whole variables, so a stray write at any offset would show up in the comparison.
  for (const VariableRef& v : {SETUP, CPU_SETUP, PCH_SETUP, SA_SETUP, OCMR}) before.push_back(Bytes(v));
  for (const VariableRow& row : VARIABLE_ITEMS) {
    SCOPED_TRACE(row.name);
    // 77 is a marker that must still be there afterwards, because a failed read leaves the value
    // alone.
    ITEM_STATUS s = CallGetItem(*row.item, 77);
    EXPECT_EQ(s.status, ITEM_STATUS_FAILED);
    EXPECT_EQ(s.value, 77);
    EXPECT_EQ(Set(*row.item, 1).status, ITEM_STATUS_FAILED);
  }
  EXPECT_EQ(Get(g_pSetPowerSaveCState).status, ITEM_STATUS_FAILED);
  EXPECT_EQ(Set(g_pSetPowerSaveCState, 1).status, ITEM_STATUS_FAILED);
  size_t from = win32::traceLines().size();
  EXPECT_EQ(Set(g_pSetTurboProfile, 2).status, ITEM_STATUS_FAILED);
  // On failure the closing line is missing, unlike in the unsaved case, which reports success and
  // still prints it.
  EXPECT_EQ(TraceSince(from), (std::vector<std::string>{"C_TURBO_PROFILE::SetItem\r\n"}));
  std::vector<std::vector<uint8_t>> after;
  for (const VariableRef& v : {SETUP, CPU_SETUP, PCH_SETUP, SA_SETUP, OCMR}) after.push_back(Bytes(v));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(requests.empty());

  MailboxUnmappable(false);
  ITEM_STATUS s = Get(g_pFastBoot);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 1);
  // On requires a C state of 1 and a limit of 6, as prepared above. Reading 1 shows that the
  // failed calls left nothing behind in the caches of those two options.
  s = Get(g_pSetPowerSaveCState);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(s.value, 1);
}

TEST_F(SetupTest, WatchdogArmsReloadsStopsAndResetsTheBoard) {
  using namespace sio;
  Load();
  board::SioWatchdog& wdt = b.superIo().watchdog();
  board::Clock& clock = b.machine().clock();
  // Taken after the load, so the port writes made while building the items aren't counted as
  // sessions.
  size_t mark = b.machine().log().mark();

  ASSERT_EQ(Set(g_pWatchDogTimer, 10, 0).status, ITEM_STATUS_DONE);
  EXPECT_TRUE(wdt.active());
  EXPECT_EQ(wdt.routing(), WDT_ROUTING_RESET);
  EXPECT_TRUE(wdt.running());
  EXPECT_EQ(wdt.counter(), 10);
  // Two reads and three writes, each in a configuration session of its own.
  size_t sessions = 0;
  // A session ends with the exit key written to the index port, so counting those writes counts
  // sessions.
  for (const board::Access& a : b.machine().log().of(board::AccessKind::PortWrite, mark))
    if (a.address == SIO_INDEX && a.value == SIO_EXIT_KEY) ++sessions;
  EXPECT_EQ(sessions, 5u);

  // The clock runs in milliseconds and the counter in seconds. Six seconds leave 4 of the 10, and
  // the set brings it back to 10. Nine more seconds make 15 since the first start, which would
  // have fired without the reload. Another 1.5 pass the limit, and the board resets once.
  clock.advance(6000);
  Set(g_pWatchDogTimer, 10);  // reload
  EXPECT_EQ(wdt.counter(), 10);
  clock.advance(9000);
  EXPECT_EQ(wdt.resets(), 0u);
  clock.advance(1500);
  EXPECT_EQ(wdt.resets(), 1u);
  EXPECT_TRUE(b.machine().events().contains("reset: watchdog"));

  // Only the low byte counts: 0x100 stops it.
  b.machine().events().clear();
  Set(g_pWatchDogTimer, 30);
  EXPECT_TRUE(wdt.running());
  Set(g_pWatchDogTimer, 0x100);
  EXPECT_FALSE(wdt.running());
  EXPECT_FALSE(wdt.active());
  EXPECT_EQ(wdt.routing(), 0);
  // Two minutes, well past the 30 seconds set before the stop. The reset count stays at the one
  // from earlier.
  clock.advance(120000);
  EXPECT_EQ(wdt.resets(), 1u);
  EXPECT_TRUE(b.machine().events().entries().empty());
  EXPECT_EQ(Get(g_pWatchDogTimer).status, ITEM_STATUS_UNSUPPORTED);
}

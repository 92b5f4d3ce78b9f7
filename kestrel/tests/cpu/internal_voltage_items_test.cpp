// The four internal voltage items on the processor's model: the sub-setting list a read copies
// out, the pairs a write applies, the mailbox commands in their order, the buffer limits and the
// L2 item on a processor without efficient cores.
#include "kestrel/cpu/internal_voltage_items.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kestrel/cpu/cpu_catalogue.h"
#include "kestrel/cpu/oc_mailbox.h"
#include "kestrel/tests/cpu/cpu_item_fixture.h"

using namespace cpu;
using namespace kestrel;

namespace {

// Checks the four internal voltage items end to end. Seed puts a domain into a known state through
// the library's own mailbox calls, an item is then read or written through Get or Write, and the
// result is compared with the board model's record, the mailbox commands and the trace. Logs and
// traces count from the last mark, so a test that looks at one call's traffic has to move the mark
// first. The derived fixtures differ only in the board setting they load with.
struct VoltageTest : CpuItemTest {
  explicit VoltageTest(std::vector<std::string> settings = {}) : CpuItemTest(std::move(settings)) {}
  const board::OcMailbox::VfRecord& Vf(uint8_t domain) { return b.ocMailbox().vf(domain); }
  // The domain's settings as the processor holds them, written through the mailbox.
  void Seed(uint8_t domain, uint16_t target, int16_t offset, uint8_t mode) {
    // A set sends the whole record, so the current one is read first and its ratio carried over.
    // Target and offset are in millivolts here; the processor's fields count 1/1024 V, so 1250 mV
    // is stored as 1280.
    VfItem item{};
    item.DomainId = domain;
    uint32_t completion = 0;
    ASSERT_EQ(GetVfSettings(&item, &completion), 0u);
    item.VfSettings = {item.VfSettings.MaxOcRatio, mode, target, offset};
    ASSERT_EQ(SetVfSettings(item, &completion), 0u);
    ASSERT_EQ(completion, 0u);
    // Moves the mark past the seeding traffic, so that a test sees just the commands and trace
    // lines of its own item calls.
    Remark();
  }
  // The pairs of a write, ended by the end word.
  static std::vector<uint32_t> Pairs(std::vector<uint32_t> words) {
    words.push_back(SUB_ITEM_END);
    return words;
  }
  // The size goes over in bytes: one pair with its end word is 3 words, or 12 bytes.
  static ITEM_STATUS Write(C_ITEM* item, std::vector<uint32_t>& words) {
    return Set(item, 0, 0, words.data(), uint32_t(words.size() * 4));
  }
  // The low 32 bits of the last mailbox request since the mark, which is the data half; the
  // command sits above it. Gives 0 when nothing was sent.
  uint32_t SentData() {
    std::vector<board::Access> writes = MsrWritesTo(MSR_OC_MAILBOX);
    return writes.empty() ? 0 : uint32_t(writes.back().value);
  }
};

struct LimitedBinsTest : VoltageTest {
  LimitedBinsTest() : VoltageTest({"cpu.oc_bins=3"}) {}
};
struct LockedTest : VoltageTest {
  LockedTest() : VoltageTest({"cpu.oc_locked=true"}) {}
};
struct NoEfficientCoresTest : VoltageTest {
  NoEfficientCoresTest() : VoltageTest({"cpu.efficient_cores=0"}) {}
};
// Starts with the low four configuration bits set, so the write test can tell which of them a
// write keeps.
struct ConfigWordTest : VoltageTest {
  ConfigWordTest() : VoltageTest({"cpu.oc_mailbox.global_config=0xF"}) {}
};

// What one item must report. Offsets and targets are item values counted from the range's minimum,
// except the system agent's offset, which is plain millivolts.
struct ItemRow {
  // The address of the global pointer, not its value: the table is initialised before a test has
  // loaded the library, so the pointer is followed when the test runs.
  C_ITEM** item;
  uint32_t id;
  uint8_t domain;
  uint32_t offsetMinimum, offsetCount;
  int32_t targetDefault;
  uint32_t targetMinimum, targetCount;
  int32_t minus50;  // the offset value of -50 mV
};
// The minimum 0x00FFFC19 is -999 in 24 bits. Value 0 therefore means -999 mV, 999 means 0 mV and
// 949 means -50 mV.
const ItemRow ITEMS[] = {
    {&g_pGlobalCoreSvidVoltage, 0x030D0012, OC_DOMAIN_CORE, 0x00FFFC19, 1999, 750, 250, 1671, 949},
    {&g_pCpuSystemAgentVoltage, 0x030D0022, OC_DOMAIN_SYSTEM_AGENT, 0, 1000, 300, 700, 901, -50},
    {&g_pCpuL2Voltage, 0x030D0026, OC_DOMAIN_L2_ATOM, 0x00FFFC19, 1999, 750, 700, 1101, 949},
    {&g_pCacheSvidVoltage, 0x030D0028, OC_DOMAIN_RING, 0x00FFFC19, 1999, 750, 250, 1671, 949},
};

}  // namespace

TEST_F(VoltageTest, ReadCopiesTheWholeListOfEachItem) {
  for (const ItemRow& row : ITEMS) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(IsRegistered(row.id));
    EXPECT_EQ(Info(*row.item).flags, ITEM_FLAG_B27);
    Seed(row.domain, 1250, -50, 1);
    uint8_t buffer[100];
    // The fill pattern makes a byte written past the list visible.
    std::memset(buffer, 0xAB, sizeof buffer);
    ITEM_STATUS s = Get(*row.item, buffer, sizeof buffer);
    EXPECT_EQ(s.status, ITEM_STATUS_DONE);
    // Three sub-settings of seven 32-bit words and the end word: 3 * 28 + 4 = 88 bytes.
    EXPECT_EQ(s.bufferSize, 88u);
    EXPECT_EQ(MailboxCommands(), std::vector<uint8_t>{OC_CMD_GET_VF_SETTINGS});

    const uint32_t B27 = ITEM_FLAG_B27;
    // The target's value is its distance from the item's minimum: 1250 mV reads as 1000 on the
    // core item (base 250) and as 550 on the system agent (base 700).
    SUB_ITEM_LIST expected = {
        {{0, row.minus50, B27, 0, row.offsetMinimum, 1, row.offsetCount},
         {1, int32_t(1250 - row.targetMinimum), B27, row.targetDefault, row.targetMinimum, 1, row.targetCount},
         {2, 1, B27, 0, 0, 1, 2}},
        SUB_ITEM_END};
    SUB_ITEM_LIST got;
    std::memcpy(&got, buffer, sizeof got);
    for (uint32_t i = 0; i < 3; ++i)
      EXPECT_EQ(std::memcmp(&got.items[i], &expected.items[i], sizeof(SUB_ITEM_INFO)), 0) << "sub-setting " << i;
    EXPECT_EQ(got.end, SUB_ITEM_END);
    EXPECT_EQ(buffer[88], 0xAB) << "written past the list";

    char caseLine[64], ratioLine[64];
    std::snprintf(caseLine, sizeof caseLine, "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x%08X", row.id);
    std::snprintf(ratioLine, sizeof ratioLine, "CurrentVfItem.VfSettings.MaxOcRatio  = 0x%X",
                  Vf(row.domain).maxOcRatio);
    // Compares the full trace, so order and spacing count. The offset of -50 is printed as an
    // unsigned 32-bit word, 0xFFFFFFCE.
    EXPECT_EQ(Traced(), (std::vector<std::string>{"C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage",
                                                  "CurrentVfItem.VfSettings.VoltageTargetMode  = 0x1",
                                                  "CurrentVfItem.VfSettings.VoltageTarget  = 0x4E2", ratioLine,
                                                  "CurrentVfItem.VfSettings.VoltageOffset  = 0xFFFFFFCE", caseLine}));
  }
}

TEST_F(VoltageTest, TargetsAtOrBelowTheBaseReadAsNoTarget) {
  Seed(OC_DOMAIN_CORE, 250, 0, 0);
  uint8_t buffer[88];
  ASSERT_EQ(Get(g_pGlobalCoreSvidVoltage, buffer, sizeof buffer).status, ITEM_STATUS_DONE);
  SUB_ITEM_LIST got;
  std::memcpy(&got, buffer, sizeof got);
  EXPECT_EQ(got.items[SUB_ITEM_VOLTAGE_TARGET].value, 0);
  EXPECT_EQ(got.items[SUB_ITEM_VOLTAGE_OFFSET].value, 999);  // 0 mV
}

TEST_F(VoltageTest, BuffersThatCannotTakeTheListAreRefused) {
  // One byte short of the 88 the list needs. The refusal must leave the buffer untouched and the
  // reported size at 87.
  uint8_t buffer[87];
  std::memset(buffer, 0xAB, sizeof buffer);
  ITEM_STATUS s = Get(g_pGlobalCoreSvidVoltage, buffer, sizeof buffer);
  EXPECT_EQ(s.status, ITEM_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(s.bufferSize, 87u);
  for (uint8_t byte : buffer) ASSERT_EQ(byte, 0xAB);

  EXPECT_EQ(Get(g_pGlobalCoreSvidVoltage, nullptr, 88).status, ITEM_STATUS_FAILED);
  // A write without its pairs changes nothing, the configuration word included.
  Remark();
  EXPECT_EQ(Set(g_pGlobalCoreSvidVoltage, 0, 0, nullptr, 16).status, ITEM_STATUS_FAILED);
  // Mailbox reads are requested by MSR writes too, so an empty log shows that not even a read was
  // started.
  EXPECT_TRUE(Log(board::AccessKind::MsrWrite).empty());
}

TEST_F(ConfigWordTest, WriteRewritesTheConfigurationWordThenPatchesTheDomain) {
  uint8_t ratio = Vf(OC_DOMAIN_CORE).maxOcRatio;
  // Values count from the range's minimum: target 1000 is 250 + 1000 = 1250 mV, and offset 0 is
  // -999 mV.
  std::vector<uint32_t> pairs =
      Pairs({SUB_ITEM_VOLTAGE_TARGET, 1000, SUB_ITEM_VOLTAGE_OFFSET, 0, SUB_ITEM_VOLTAGE_TARGET_MODE, 1});
  ITEM_STATUS s = Write(g_pGlobalCoreSvidVoltage, pairs);
  EXPECT_EQ(s.status, ITEM_STATUS_DONE);
  EXPECT_EQ(MailboxCommands(), (std::vector<uint8_t>{OC_CMD_GET_GLOBAL_CONFIG, OC_CMD_SET_GLOBAL_CONFIG,
                                                     OC_CMD_GET_VF_SETTINGS, OC_CMD_SET_VF_SETTINGS}));
  EXPECT_EQ(b.ocMailbox().globalConfig(), OC_GLOBAL_CONFIG_BIT2);  // only bit 2 survives
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageTarget, 1280);               // 1250 mV
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageOffset, 0x401);              // -999 mV
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageMode, 1);
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).maxOcRatio, ratio) << "the ratio goes back as read";
  std::vector<std::string> lines = Traced();
  EXPECT_EQ(lines.front(), "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage");
  EXPECT_EQ(lines[1], "*ptr  : 0x1, *(ptr + 1)  : 0x3E8");
  EXPECT_EQ(lines.back(), "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x030D0012");

  // The system agent's offset is its millivolts, and its pair trace has its own spacing.
  Remark();
  pairs = Pairs({SUB_ITEM_VOLTAGE_OFFSET, 25});
  EXPECT_EQ(Write(g_pCpuSystemAgentVoltage, pairs).status, ITEM_STATUS_DONE);
  // 25 mV * 1.024 = 25.6, which rounds to 26.
  EXPECT_EQ(Vf(OC_DOMAIN_SYSTEM_AGENT).voltageOffset, 26);
  EXPECT_EQ(Traced()[1], "*ptr  : 0x0, *(ptr + 1) : 0x19");
}

TEST_F(VoltageTest, WriteOfTheEndWordAloneWritesTheSettingsBackUnchanged) {
  Seed(OC_DOMAIN_RING, 1100, -20, 1);
  // A copy, because Vf returns a reference into the model that would follow the write.
  board::OcMailbox::VfRecord before = Vf(OC_DOMAIN_RING);
  std::vector<uint32_t> pairs = Pairs({});
  EXPECT_EQ(Write(g_pCacheSvidVoltage, pairs).status, ITEM_STATUS_DONE);
  EXPECT_EQ(MailboxCommands().size(), 4u);
  // 1100 mV is 1126.4 steps of 1/1024 V, so this also needs the conversion to millivolts and back
  // to land on the same step.
  EXPECT_EQ(std::memcmp(&Vf(OC_DOMAIN_RING), &before, sizeof before), 0);
}

TEST_F(VoltageTest, PairsAreReadOnlyWithinTheBufferSize) {
  // Exactly the bytes handed over, without an end word: a walk past them is caught by ASan.
  auto words = std::make_unique<uint32_t[]>(3);
  words[0] = SUB_ITEM_VOLTAGE_TARGET_MODE;
  words[1] = 1;
  words[2] = SUB_ITEM_VOLTAGE_OFFSET;  // half a pair
  // 12 bytes hold one whole pair and half of another. The whole pair is applied, the half is
  // dropped, and the write still succeeds.
  EXPECT_EQ(Set(g_pGlobalCoreSvidVoltage, 0, 0, words.get(), 12).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageMode, 1);
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageOffset, 0);
}

TEST_F(VoltageTest, ValuesBeyondTheFieldsSaturateInsteadOfWrapping) {
  struct Case {
    uint32_t subId, value;
    uint32_t offsetField;
  } cases[] = {
      {SUB_ITEM_VOLTAGE_OFFSET, 0, 0x401},           // -999 mV, the range's first value
      {SUB_ITEM_VOLTAGE_OFFSET, 1998, 0x3FF},        // +999 mV, its last
      {SUB_ITEM_VOLTAGE_OFFSET, 0x80000000, 0x400},  // far below: -1000 mV, not a wrapped positive offset
      {SUB_ITEM_VOLTAGE_OFFSET, 0x7FFFFFFF, 0x3FF},  // far above: +999 mV
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Without a fresh mark, a case that sent nothing would pick up the previous case's request.
    Remark();
    std::vector<uint32_t> pairs = Pairs({c.subId, c.value});
    EXPECT_EQ(Write(g_pGlobalCoreSvidVoltage, pairs).status, ITEM_STATUS_DONE);
    // Looks at the word sent rather than the record kept. The offset is the topmost field, so the
    // shift alone isolates it; -999 mV is -1023 steps, 0x401 in 11 bits.
    EXPECT_EQ(SentData() >> OC_VF_VOLTAGE_OFFSET_SHIFT, c.offsetField);
  }
  // The largest target saturates instead of wrapping to a few hundred millivolts: it reaches the
  // processor as its highest target, which it refuses.
  Seed(OC_DOMAIN_CORE, 1000, 0, 1);
  std::vector<uint32_t> pairs = Pairs({SUB_ITEM_VOLTAGE_TARGET, 0x7FFFFFFF});
  EXPECT_EQ(Write(g_pGlobalCoreSvidVoltage, pairs).status, ITEM_STATUS_FAILED);
  EXPECT_EQ((SentData() & OC_VF_VOLTAGE_TARGET_MASK) >> OC_VF_VOLTAGE_TARGET_SHIFT, 0xFFFu);
  // The refused write leaves the seeded 1000 mV in place, which is 1024 steps.
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageTarget, 1024);
}

TEST_F(LimitedBinsTest, AdaptiveModeSendsNoTarget) {
  // Mode 0 is adaptive. Its pair comes after the target's, and the target must still go out as 0;
  // the same target with mode 1 arrives as 1280.
  std::vector<uint32_t> pairs = Pairs({SUB_ITEM_VOLTAGE_TARGET, 1000, SUB_ITEM_VOLTAGE_TARGET_MODE, 0});
  EXPECT_EQ(Write(g_pGlobalCoreSvidVoltage, pairs).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageTarget, 0);
  pairs = Pairs({SUB_ITEM_VOLTAGE_TARGET, 1000, SUB_ITEM_VOLTAGE_TARGET_MODE, 1});
  EXPECT_EQ(Write(g_pGlobalCoreSvidVoltage, pairs).status, ITEM_STATUS_DONE);
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageTarget, 1280);
}

TEST_F(LockedTest, RefusedWriteFailsWithTheCompletionCode) {
  board::OcMailbox::VfRecord before = Vf(OC_DOMAIN_CORE);
  std::vector<uint32_t> pairs = Pairs({SUB_ITEM_VOLTAGE_OFFSET, 949});
  EXPECT_EQ(Write(g_pGlobalCoreSvidVoltage, pairs).status, ITEM_STATUS_FAILED);
  std::vector<std::string> lines = Traced();
  // The failure is traced by both the mailbox layer and the item, each with the completion code 1.
  // The trailing space is part of the text.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SetFivrConfig error!!! error code:0x1 "), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! error code:0x1 "),
            lines.end());
  EXPECT_EQ(std::memcmp(&Vf(OC_DOMAIN_CORE), &before, sizeof before), 0);
  // Reading still works on a locked part.
  uint8_t buffer[88];
  EXPECT_EQ(Get(g_pGlobalCoreSvidVoltage, buffer, sizeof buffer).status, ITEM_STATUS_DONE);
}

TEST_F(NoEfficientCoresTest, L2VoltageIsBuiltButNotRegistered) {
  EXPECT_FALSE(IsRegistered(0x030D0026));
  ASSERT_NE(g_pCpuL2Voltage, nullptr);
  EXPECT_EQ(Info(g_pCpuL2Voltage).flags, ITEM_FLAG_B27 | ITEM_FLAG_INTERNAL);
  // Registration happens during the load, before the fixture's mark, so the whole trace is
  // searched and its lines still carry their line ends.
  const auto& lines = win32::traceLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "register internal item 030D0026\r\n"), lines.end());
  for (uint32_t id : {0x030D0012u, 0x030D0022u, 0x030D0028u}) EXPECT_TRUE(IsRegistered(id)) << std::hex << id;
}

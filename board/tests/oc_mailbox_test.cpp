/*
 * Tests the overclocking mailbox, a single MSR that carries a command word in its upper half and
 * data in its lower half. Most tests build a Board with chosen settings, send commands through
 * exchange(), which polls, writes and reads back twice, and compare completion code and data; some
 * also look at the state held by ocMailbox(). Time is the machine's virtual clock, which
 * exchange() advances as it polls, so latencies and timeouts are exact. The timing test also
 * drives the MSR by hand to see the states in between.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "board/board.h"
#include "board/tests/oc_mailbox_client.h"
#include "temp_path.h"

using namespace board;
using namespace board::cpu;
using board::test::exchange;

namespace {

// Packs a voltage/frequency record: the ratio in the low byte, then target, mode bit and offset.
// The offset is an 11-bit two's complement field in steps of 1/1024 V: 0x7CD is 1997 - 2048 = -51
// steps, about -50 mV. The target is in the same steps but is not masked, so an oversized one
// would spill into the neighbouring fields.
uint32_t vfWord(uint8_t ratio, uint16_t target, bool override, uint16_t offset) {
  return ratio | uint32_t(target) << OC_VF_VOLTAGE_TARGET_SHIFT | (override ? OC_VF_VOLTAGE_MODE_OVERRIDE : 0) |
         uint32_t(offset & 0x7FF) << OC_VF_VOLTAGE_OFFSET_SHIFT;
}

// What a domain with a fixed ratio reports, with the ratio bits of the data left at 0.
constexpr uint32_t kVoltageCaps = OC_CAP_VOLTAGE_OVERRIDES_SUPPORTED | OC_CAP_VOLTAGE_OFFSET_SUPPORTED;
constexpr uint32_t kRatioCaps = OC_CAP_RATIO_OC_SUPPORTED | kVoltageCaps;

}  // namespace

TEST(OcMailbox, CapabilitiesPerDomainFollowTheFeaturesOfThePart) {
  // With two bins the core ceiling is 52 + 2 = 54 and the L2 atom ceiling 39 + 2 = 41, where 52
  // and 39 are the ratios those domains read back at reset. A ratio mask of 0x1 leaves the ring
  // out, so it keeps its voltage capabilities alone.
  struct Case {
    std::vector<std::string> settings;
    uint8_t domain;
    uint8_t code;
    uint32_t data;
  } cases[] = {
      {{}, OC_DOMAIN_CORE, OC_MBX_SUCCESS, 85 | kRatioCaps},
      {{}, OC_DOMAIN_GT, OC_MBX_SUCCESS, 60 | kRatioCaps},
      {{}, OC_DOMAIN_RING, OC_MBX_SUCCESS, 85 | kRatioCaps},
      {{}, OC_DOMAIN_SYSTEM_AGENT, OC_MBX_SUCCESS, kVoltageCaps},
      {{}, OC_DOMAIN_L2_ATOM, OC_MBX_SUCCESS, 85 | kRatioCaps},
      {{}, 3, OC_MBX_INVALID_DOMAIN, 0},
      {{}, 9, OC_MBX_INVALID_DOMAIN, 0},
      // A part with a few bins: the fused turbo ratio plus the bins; ring and graphics stay fused.
      {{"cpu.oc_bins=2"}, OC_DOMAIN_CORE, OC_MBX_SUCCESS, 54 | kRatioCaps},
      {{"cpu.oc_bins=2"}, OC_DOMAIN_RING, OC_MBX_SUCCESS, 40 | kRatioCaps},
      {{"cpu.oc_bins=2"}, OC_DOMAIN_GT, OC_MBX_SUCCESS, 30 | kRatioCaps},
      {{"cpu.oc_bins=2"}, OC_DOMAIN_L2_ATOM, OC_MBX_SUCCESS, 41 | kRatioCaps},
      {{"cpu.oc_mailbox.ratio_oc_domains=0x1"}, OC_DOMAIN_RING, OC_MBX_SUCCESS, kVoltageCaps},
      {{"cpu.efficient_cores=0"}, OC_DOMAIN_L2_ATOM, OC_MBX_INVALID_DOMAIN, 0},
      {{"igd.present=false"}, OC_DOMAIN_GT, OC_MBX_INVALID_DOMAIN, 0},
  };
  for (const Case& c : cases) {
    Board b({.settings = c.settings});
    auto x = exchange(b.machine(), ocCommandWord(OC_CMD_GET_CAPABILITIES, c.domain));
    // The empty check guards settings[0], which does not exist for the rows that use the default
    // part.
    SCOPED_TRACE(testing::Message() << "domain " << int(c.domain) << (c.settings.empty() ? "" : " " + c.settings[0]));
    EXPECT_EQ(x.result, 0u);
    EXPECT_EQ(x.code, c.code);
    // The data column of the failing rows is a filler and is not compared.
    if (c.code == OC_MBX_SUCCESS) {
      EXPECT_EQ(x.data, c.data);
    }
  }
}

TEST(OcMailbox, BusyBitStaysSetUntilTheCommandCompletes) {
  Board b({.settings = {"cpu.oc_mailbox.latency_ms=3"}});
  Machine& m = b.machine();
  uint64_t v = 0;
  // Without the run bit the fields are only stored.
  uint64_t fields = ocRequest(ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE), 70) & ~OC_MAILBOX_RUN_BUSY;
  m.writeMsr(MSR_OC_MAILBOX, fields);
  m.clock().advance(5);
  m.readMsr(MSR_OC_MAILBOX, v);
  // The word reads back as written even after 5 ms, longer than the 3 ms latency: nothing was
  // started.
  EXPECT_EQ(v, fields);
  EXPECT_EQ(b.ocMailbox().commandsRun(), 0u);

  m.writeMsr(MSR_OC_MAILBOX, ocRequest(ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE), 0));
  m.readMsr(MSR_OC_MAILBOX, v);
  // While the command is pending the register shows the request itself, run bit included.
  EXPECT_EQ(v, ocRequest(ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE), 0));
  // A second request while busy is dropped, not queued.
  m.writeMsr(MSR_OC_MAILBOX, ocRequest(ocCommandWord(OC_CMD_GET_GLOBAL_CONFIG), 0));
  EXPECT_TRUE(m.events().contains("oc mailbox busy, request ignored"));
  m.clock().advance(2);
  m.readMsr(MSR_OC_MAILBOX, v);
  // 2 ms of the 3 have passed. The dropped request did not restart the wait, as one more
  // millisecond completes the first.
  EXPECT_TRUE(v & OC_MAILBOX_RUN_BUSY);
  m.clock().advance(1);
  m.readMsr(MSR_OC_MAILBOX, v);
  EXPECT_FALSE(v & OC_MAILBOX_RUN_BUSY);
  EXPECT_EQ(ocCompletionCode(v), OC_MBX_SUCCESS);
  EXPECT_EQ(uint8_t(v >> OC_MAILBOX_PARAM1_SHIFT), OC_DOMAIN_CORE);
  // Also shows that the ratio 70 stored earlier without the run bit was never applied.
  EXPECT_EQ(uint32_t(v), 52u);  // the fused turbo ratio until software sets one
  EXPECT_EQ(b.ocMailbox().commandsRun(), 1u);

  // The library's exchange polls until idle: three polls see it busy, the fourth idle.
  size_t mark = m.log().mark();
  auto x = exchange(m, ocCommandWord(OC_CMD_GET_GLOBAL_CONFIG));
  EXPECT_EQ(x.result, 0u);
  EXPECT_EQ(m.log().count(AccessKind::MsrWrite, mark), 1u);
  // One read finds the mailbox idle before the write, four poll for completion and two are the
  // read-backs.
  EXPECT_EQ(m.log().count(AccessKind::MsrRead, mark), 1u + 4u + 2u);
}

TEST(OcMailbox, MailboxThatStaysBusyTimesOutInVirtualTime) {
  Board b({.settings = {"cpu.oc_mailbox.stays_busy=true"}});
  Machine& m = b.machine();
  uint64_t start = m.clock().now();
  size_t mark = m.log().mark();
  auto x = exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE));
  // Comes from the wait before the write. exchange() carries on after it, writes, waits again and
  // ignores that second result.
  EXPECT_EQ(x.result, board::test::EXCHANGE_TIMEOUT);
  EXPECT_EQ(m.log().count(AccessKind::MsrRead, mark), 2000u + 2u);
  // Two waits of 1000 polls at 1 ms each, plus the 10 ms between the read-backs.
  EXPECT_EQ(m.clock().now() - start, 2010u);
  EXPECT_EQ(b.ocMailbox().commandsRun(), 0u);
  uint64_t v = 0;
  m.readMsr(MSR_OC_MAILBOX, v);
  EXPECT_EQ(v, OC_MAILBOX_RUN_BUSY);  // the request was not taken
}

TEST(OcMailbox, FirmwareCommandBetweenTheReadBacksIsSeenAsAMismatch) {
  // The firmware's own command lands 5 ms after each command: between the two read-backs.
  Board b({.settings = {"cpu.oc_mailbox.firmware_after_ms=5"}});
  Machine& m = b.machine();
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE)).result,
            board::test::EXCHANGE_READBACK_MISMATCH);
  // An answer the same as the firmware's own reads back the same both times.
  auto x = exchange(m, ocCommandWord(OC_CMD_GET_CAPABILITIES, OC_DOMAIN_SYSTEM_AGENT));
  // exchange() reports a mismatch when both the upper and the lower half changed between its
  // reads; one matching half is enough to pass.
  EXPECT_EQ(x.result, 0u);
  EXPECT_EQ(x.data, kVoltageCaps);
}

TEST(OcMailbox, VfSettingsReadBackPerDomainAsWritten) {
  Board b;
  Machine& m = b.machine();
  // 1000 mV target in override mode, -50 mV offset (field 0x7CD), ratio 60.
  uint32_t core = vfWord(60, 1024, true, 0x7CD);
  // 0x400 is the most negative offset, -1024 steps. With target 0 and no override mode, the ring
  // gets an offset alone.
  uint32_t ring = vfWord(45, 0, false, 0x400);
  // The largest positive offset, and a target of 0x800, exactly 2 V and still accepted; 0x801 is
  // refused in the next test. The ratio must be 0 here, since this domain has none to change.
  uint32_t sa = vfWord(0, 0x800, true, 0x3FF);
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE), core).code, OC_MBX_SUCCESS);
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_RING), ring).code, OC_MBX_SUCCESS);
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_SYSTEM_AGENT), sa).code, OC_MBX_SUCCESS);
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE)).data, core);
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_RING)).data, ring);
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_SYSTEM_AGENT)).data, sa);
  // Untouched domains keep their reset records: the fused ratio, no graphics ratio.
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_L2_ATOM)).data, 39u);
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_GT)).data, 0u);
  // Kept as the raw 11-bit field, not sign-extended.
  EXPECT_EQ(b.ocMailbox().vf(OC_DOMAIN_CORE).voltageOffset, 0x7CD);
  // Ratio 0 hands the domain back to its own limit.
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE), 0).code, OC_MBX_SUCCESS);
  // A zero word is stored as it is: the read gives 0, not the reset ratio of 52.
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE)).data, 0u);
}

TEST(OcMailbox, RefusedCommandsLeaveTheSettingsAsTheyWere) {
  // Each row breaks one rule and keeps the rest valid, so the code names that rule: 86 is one
  // above the ceiling of 85, 55 one above 52 + 2, and 0x801 one step above 2 V with a ratio of 50
  // that is allowed. The AVX rows need non-zero data, because data 0 would be a read, which a
  // locked part answers.
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    uint32_t commandWord;
    uint32_t data;
    uint8_t code;
  } cases[] = {
      {"ratio above the ceiling",
       {},
       ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE),
       86,
       OC_MBX_MAX_RATIO_EXCEEDED},
      {"ratio above fused plus bins",
       {"cpu.oc_bins=2"},
       ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE),
       55,
       OC_MBX_MAX_RATIO_EXCEEDED},
      {"ratio of a fixed domain",
       {},
       ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_SYSTEM_AGENT),
       10,
       OC_MBX_OC_NOT_SUPPORTED},
      {"target above 2 V",
       {},
       ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE),
       vfWord(50, 0x801, true, 0),
       OC_MBX_MAX_VOLTAGE_EXCEEDED},
      {"absent domain", {}, ocCommandWord(OC_CMD_SET_VF_SETTINGS, 3), vfWord(50, 0, false, 0), OC_MBX_INVALID_DOMAIN},
      {"locked",
       {"cpu.oc_locked=true"},
       ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE),
       vfWord(50, 0, false, 0x7CD),
       OC_MBX_OC_LOCKED},
      {"locked config",
       {"cpu.oc_locked=true"},
       ocCommandWord(OC_CMD_SET_GLOBAL_CONFIG),
       OC_GLOBAL_CONFIG_BIT2,
       OC_MBX_OC_LOCKED},
      {"locked AVX", {"cpu.oc_locked=true"}, ocCommandWord(OC_CMD_AVX_RATIO_OFFSET), 3 << 5, OC_MBX_OC_LOCKED},
      {"no AVX offset",
       {"cpu.avx_offset_supported=false"},
       ocCommandWord(OC_CMD_AVX_RATIO_OFFSET),
       3 << 5,
       OC_MBX_OC_NOT_SUPPORTED},
      {"unknown command", {}, ocCommandWord(0x42), 0x1234, OC_MBX_INVALID_COMMAND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new Board per row, so that one refused command cannot hide the effect of another.
    Board b({.settings = c.settings});
    Machine& m = b.machine();
    auto x = exchange(m, c.commandWord, c.data);
    EXPECT_EQ(x.result, 0u);
    EXPECT_EQ(x.code, c.code);
    EXPECT_EQ(x.data, c.data);  // the request's data stays in the register
    // Checked through the mailbox on the locked rows too, as the lock does not stop reads.
    EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE)).data, 52u);
    EXPECT_EQ(b.ocMailbox().globalConfig(), 0u);
    EXPECT_EQ(b.ocMailbox().avxRatioOffsets(), 0u);
    EXPECT_FALSE(m.events().entries().empty());
  }
}

TEST(OcMailbox, RecordWrittenBackUnchangedIsTakenEvenWhereTheRatioIsFixed) {
  // No bins and an empty ratio mask: the ratio can't be raised in any domain, while voltage
  // offsets are still taken.
  Board b({.settings = {"cpu.oc_bins=0", "cpu.oc_mailbox.ratio_oc_domains=0"}});
  Machine& m = b.machine();
  for (uint8_t domain : {OC_DOMAIN_CORE, OC_DOMAIN_GT, OC_DOMAIN_RING, OC_DOMAIN_SYSTEM_AGENT, OC_DOMAIN_L2_ATOM}) {
    auto read = exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, domain));
    // Clears the old offset before inserting the new one; ratio, target and mode go back exactly
    // as read. It is the unchanged ratio that lets the write through, as a different one is
    // refused where the ratio is fixed.
    uint32_t patched = (read.data & ~OC_VF_VOLTAGE_OFFSET_MASK) | 0x7CDu << OC_VF_VOLTAGE_OFFSET_SHIFT;
    EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_SET_VF_SETTINGS, domain), patched).code, OC_MBX_SUCCESS) << int(domain);
    EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_VF_SETTINGS, domain)).data, patched);
  }
}

TEST(OcMailbox, LockedPartStillAnswersReads) {
  Board b({.settings = {"cpu.oc_locked=true", "cpu.oc_mailbox.global_config=0x5"}});
  Machine& m = b.machine();
  // The AVX command belongs in this list because exchange() sends data 0 by default, which makes
  // it a read.
  for (uint32_t word :
       {ocCommandWord(OC_CMD_GET_CAPABILITIES, OC_DOMAIN_CORE), ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_RING),
        ocCommandWord(OC_CMD_GET_GLOBAL_CONFIG), ocCommandWord(OC_CMD_AVX_RATIO_OFFSET)})
    EXPECT_EQ(exchange(m, word).code, OC_MBX_SUCCESS) << std::hex << word;
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_GLOBAL_CONFIG)).data, 5u);
}

TEST(OcMailbox, GlobalConfigKeepsItsDefinedBitsOnly) {
  Board b({.settings = {"cpu.oc_mailbox.global_config=0x5"}});
  Machine& m = b.machine();
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_GLOBAL_CONFIG)).data, 5u);
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_SET_GLOBAL_CONFIG), 0xFFFFFFF4).code, OC_MBX_SUCCESS);
  // 0xFFFFFFF4 has bit 2 set and bits 0, 1 and 3 clear. Bit 0 of the initial 0x5 is gone, so a
  // write replaces the old value, and the undefined high bits are dropped.
  EXPECT_EQ(exchange(m, ocCommandWord(OC_CMD_GET_GLOBAL_CONFIG)).data, OC_GLOBAL_CONFIG_BIT2);
}

TEST(OcMailbox, AvxRatioOffsetIsReadAndWrittenWithOneCommand) {
  Board b;
  Machine& m = b.machine();
  uint32_t avx = ocCommandWord(OC_CMD_AVX_RATIO_OFFSET);
  // Offset 3 for AVX2 and 1 for AVX-512, different so that swapped fields would show.
  uint32_t word = 3u << OC_AVX2_RATIO_OFFSET_SHIFT | 1u << OC_AVX512_RATIO_OFFSET_SHIFT;
  EXPECT_EQ(exchange(m, avx, word | 0x1F).code, OC_MBX_SUCCESS);
  EXPECT_EQ(b.ocMailbox().avxRatioOffsets(), word);  // reserved bits dropped
  // Data word 0 reads; the answer is never 0, so the word read with both offsets cleared writes.
  auto read = exchange(m, avx);
  EXPECT_EQ(read.data, word | OC_AVX_OFFSETS_REPORTED);
  // The reported flag stays set in this word, so it is not 0 and counts as a write that clears
  // both offsets.
  EXPECT_EQ(exchange(m, avx, read.data & ~(OC_AVX2_RATIO_OFFSET_MASK | OC_AVX512_RATIO_OFFSET_MASK)).code,
            OC_MBX_SUCCESS);
  EXPECT_EQ(b.ocMailbox().avxRatioOffsets(), 0u);
  // Sends a non-zero word, so the check after it would notice if this command changed the offsets.
  EXPECT_EQ(exchange(m, ocCommandWord(0x1B), word).code, OC_MBX_INVALID_COMMAND);
  EXPECT_EQ(b.ocMailbox().avxRatioOffsets(), 0u);

  Board without({.settings = {"cpu.avx_offset_supported=false"}});
  EXPECT_EQ(exchange(without.machine(), avx).code, OC_MBX_OC_NOT_SUPPORTED);
}

TEST(OcMailbox, SettingsPersistInTheStateDirectory) {
  std::string dir = testTempPath("oc-mailbox-state");
  // Removes what an earlier run may have left, or the first Board could start from old settings.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  uint32_t core = vfWord(60, 1024, true, 0x7CD);
  {
    // The inner scope ends this Board before the second one opens the same directory.
    Board b({.stateDirectory = dir});
    exchange(b.machine(), ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_CORE), core);
    exchange(b.machine(), ocCommandWord(OC_CMD_SET_GLOBAL_CONFIG), OC_GLOBAL_CONFIG_BIT3);
  }
  Board again({.stateDirectory = dir});
  EXPECT_EQ(exchange(again.machine(), ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE)).data, core);
  EXPECT_EQ(again.ocMailbox().globalConfig(), OC_GLOBAL_CONFIG_BIT3);
  // Without a state directory the reset ratio is back, so the saved settings belong to the
  // directory and are not shared between boards.
  Board fresh;
  EXPECT_EQ(fresh.ocMailbox().vf(OC_DOMAIN_CORE).maxOcRatio, 52);
}

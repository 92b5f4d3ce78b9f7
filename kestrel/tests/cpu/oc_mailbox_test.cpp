// The overclocking mailbox against the processor's model: the MSR traffic of each exchange, the
// records the commands fill, and the millivolt conversions at their limits.
#include "kestrel/cpu/oc_mailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/tests/board_fixture.h"
#include "regs/cpu_regs.h"
#include "regs/oc_mailbox_regs.h"

using namespace board;
using namespace cpu;
using namespace kestrel;

namespace {

// Runs the mailbox functions against the model and checks both ends: the MSR accesses they make
// and the record the model or the caller holds afterwards. Each function reports in two ways, a
// return value for the exchange itself and a completion code from the processor, and the tests
// check them separately. Derived fixtures make the mailbox stay busy, refuse settings or change
// between the read-backs. The conversion tests at the end need no board and go through tables of
// limits.
struct OcMailboxTest : BoardTest {
  explicit OcMailboxTest(std::vector<std::string> settings = {}) : BoardTest(std::move(settings)) {}
  size_t MsrReads() { return Log(AccessKind::MsrRead).size(); }
  std::vector<Access> MsrWrites() { return Log(AccessKind::MsrWrite); }
  const OcMailbox::VfRecord& Vf(uint8_t domain) { return b.ocMailbox().vf(domain); }
};

struct OcMailboxBusyTest : OcMailboxTest {
  OcMailboxBusyTest() : OcMailboxTest({"cpu.oc_mailbox.stays_busy=true"}) {}
};
struct OcMailboxLockedTest : OcMailboxTest {
  OcMailboxLockedTest() : OcMailboxTest({"cpu.oc_locked=true"}) {}
};
// The firmware's own command lands in the register between the two read-backs.
struct OcMailboxFirmwareInBetweenTest : OcMailboxTest {
  // The 6 ms has to fall after the first read-back and before the second, so it depends on the
  // waits inside an exchange and must follow if those change.
  OcMailboxFirmwareInBetweenTest() : OcMailboxTest({"cpu.oc_mailbox.firmware_after_ms=6"}) {}
};

}  // namespace

TEST_F(OcMailboxTest, SetAndGetVfSettingsAreOneExchangeEach) {
  VfItem item{{50, 1, 1250, -50}, 0, OC_DOMAIN_RING};
  // Starts as something other than 0, so that a completion code of 0 proves it was written.
  uint32_t completion = 0xFF;
  ASSERT_EQ(SetVfSettings(item, &completion), HW_SUCCESS);
  EXPECT_EQ(completion, 0u);
  // idle wait, request, idle wait, two read-backs
  const uint32_t data = 50 | 1280u << 8 | OC_VF_VOLTAGE_MODE_OVERRIDE | 0x7CDu << 21;
  // The expected data holds the ratio in the low byte, 1250 mV as 1280 units from bit 8, and -50
  // mV as -51 units from bit 21, which is 2048 - 51 = 0x7CD in 11 bits.
  ASSERT_EQ(MsrWrites().size(), 1u);
  EXPECT_EQ(MsrWrites()[0].address, MSR_OC_MAILBOX);
  EXPECT_EQ(MsrWrites()[0].value, ocRequest(ocCommandWord(OC_CMD_SET_VF_SETTINGS, OC_DOMAIN_RING), data));
  EXPECT_EQ(MsrReads(), 4u);
  // Entry 0 is the read of the idle wait: the request goes out only after the mailbox has been
  // looked at.
  EXPECT_EQ(Log()[1].kind, AccessKind::MsrWrite);
  EXPECT_EQ(Vf(OC_DOMAIN_RING).voltageTarget, 1280);
  EXPECT_EQ(Vf(OC_DOMAIN_RING).voltageOffset, 0x7CD);
  // Each exchange waits in both idle waits and between the read-backs.
  EXPECT_GE(b.machine().clock().now(), 12u);

  // Filled with junk so that a field the read does not fill is noticed. The offset is signed
  // 16-bit, so its junk has to be a smaller number.
  VfItem back{{0xEE, 0xEE, 0xEEEE, 0x1111}, 0, OC_DOMAIN_RING};
  Remark();
  ASSERT_EQ(GetVfSettings(&back, &completion), HW_SUCCESS);
  EXPECT_EQ(completion, 0u);
  // A read sends 0 as its data; the junk in the record must not reach the processor.
  EXPECT_EQ(MsrWrites()[0].value, ocRequest(ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_RING), 0));
  EXPECT_EQ(back.VfSettings.MaxOcRatio, 50);
  EXPECT_EQ(back.VfSettings.VoltageTargetMode, 1);
  EXPECT_EQ(back.VfSettings.VoltageTarget, 1250);
  EXPECT_EQ(back.VfSettings.VoltageOffset, -50);
  EXPECT_EQ(back.DomainId, OC_DOMAIN_RING);
}

TEST_F(OcMailboxTest, CapabilitiesAndTheConfigurationWord) {
  OcCapabilities caps{0, 0, 0, 0, OC_DOMAIN_CORE};
  uint32_t completion = 0xFF;
  ASSERT_EQ(GetOcCapabilities(&caps, &completion), HW_SUCCESS);
  EXPECT_EQ(MsrWrites()[0].value, ocRequest(ocCommandWord(OC_CMD_GET_CAPABILITIES, OC_DOMAIN_CORE), 0));
  EXPECT_EQ(caps.VoltageOverridesSupported, 1);
  EXPECT_EQ(caps.VoltageOffsetSupported, 1);
  EXPECT_EQ(caps.DomainId, OC_DOMAIN_CORE);

  // Only bits 2 and 3 are sent; every other bit of the word goes out as 0.
  Remark();
  // Each field gives its lowest bit only: 0xFF sets bit 2, while 0xFE, though not zero, leaves bit
  // 3 clear.
  ASSERT_EQ(SetFivrConfig({0xFF, 0xFE}, &completion), HW_SUCCESS);
  EXPECT_EQ(MsrWrites()[0].value, ocRequest(ocCommandWord(OC_CMD_SET_GLOBAL_CONFIG), OC_GLOBAL_CONFIG_BIT2));
  EXPECT_EQ(b.ocMailbox().globalConfig(), OC_GLOBAL_CONFIG_BIT2);
  FivrConfig config{0xAA, 0xAA};
  ASSERT_EQ(GetFivrConfig(&config, &completion), HW_SUCCESS);
  EXPECT_EQ(config.ConfigBit2, 1);
  EXPECT_EQ(config.ConfigBit3, 0);
}

// An unknown command gives 0 rather than a request. For a read command the item's settings are
// left out, so only the command in the upper half remains.
TEST_F(OcMailboxTest, BuildOcRequestLeavesAnUnknownCommandEmpty) {
  VfItem item{{50, 1, 1000, -50}, 0, OC_DOMAIN_CORE};
  EXPECT_EQ(BuildOcRequest(&item, 0x12), 0u);
  EXPECT_EQ(BuildOcRequest(&item, OC_CMD_GET_VF_SETTINGS), uint64_t(OC_CMD_GET_VF_SETTINGS) << 32);
}

// The exchange succeeds although the processor rejects the domain, so a caller must check the
// completion code before using the record, which still holds its old values.
TEST_F(OcMailboxTest, AnUnknownDomainLeavesTheRecordAsItWas) {
  VfItem item{{1, 2, 3, 4}, 0, 3};
  uint32_t completion = 0;
  ASSERT_EQ(GetVfSettings(&item, &completion), HW_SUCCESS);
  EXPECT_EQ(completion, OC_MBX_INVALID_DOMAIN);
  EXPECT_EQ(item.VfSettings.MaxOcRatio, 1);
  EXPECT_EQ(item.VfSettings.VoltageTargetMode, 2);
  EXPECT_EQ(item.VfSettings.VoltageTarget, 3);
  EXPECT_EQ(item.VfSettings.VoltageOffset, 4);
}

// The return value is still success here; only the completion code tells that the setting was not
// taken.
TEST_F(OcMailboxLockedTest, ASettingIsRefusedWithTheLockedCode) {
  uint32_t completion = 0;
  EXPECT_EQ(SetVfSettings({{40, 0, 0, -20}, 0, OC_DOMAIN_CORE}, &completion), HW_SUCCESS);
  EXPECT_EQ(completion, OC_MBX_OC_LOCKED);
  EXPECT_EQ(Vf(OC_DOMAIN_CORE).voltageOffset, 0);
}

// Each idle wait gives up after 1000 reads, and the two read-backs are made all the same, hence
// 2002. The caller sees the timeout, and the record is not filled from the register.
TEST_F(OcMailboxBusyTest, AMailboxThatStaysBusyTimesOutButTheRequestStillGoesOut) {
  VfItem item{{1, 2, 3, 4}, 0, OC_DOMAIN_CORE};
  uint32_t completion = 0xFF;
  EXPECT_EQ(GetVfSettings(&item, &completion), HW_TIMEOUT);
  EXPECT_EQ(MsrWrites().size(), 1u);
  EXPECT_EQ(MsrReads(), 1000u + 1000u + 2u);
  EXPECT_EQ(completion, 0u) << "the code of the register as it stands is passed back";
  EXPECT_EQ(item.VfSettings.VoltageTarget, 3);
}

// With no answer to rely on, neither the completion code nor the record is touched. The
// lower-level read is then called directly to show that its data word is left alone as well.
TEST_F(OcMailboxFirmwareInBetweenTest, ReadBacksThatDisagreeInBothHalvesAreRefused) {
  VfItem item{{1, 2, 3, 4}, 0, OC_DOMAIN_CORE};
  uint32_t completion = 0xAB;
  EXPECT_EQ(GetVfSettings(&item, &completion), HW_MAP_FAILED);
  EXPECT_EQ(completion, 0xABu) << "not written";
  EXPECT_EQ(item.VfSettings.MaxOcRatio, 1);
  uint32_t data = 0x12345678;
  EXPECT_EQ(OcMailboxRead(ocCommandWord(OC_CMD_GET_VF_SETTINGS, OC_DOMAIN_CORE), &data, &completion), HW_MAP_FAILED);
  EXPECT_EQ(data, 0x12345678u);
}

// The input is 32 bits wide so that one table type can hold both the unsigned targets and the
// signed offsets.
struct Conversion {
  int32_t in;
  uint8_t direction;
  int32_t out;
};

// A unit is 1000/1024 mV and results round to nearest: 1 unit is 0.98 mV and reads as 1, where
// cutting off would give 0. 3999 mV is 4094.98 units and becomes 4095, the field's last value;
// 4000 mV would be 4096, which needs a 13th bit.
TEST(OcConversionTest, VoltageTarget) {
  const Conversion table[] = {
      {0, VOLTAGE_TO_UNITS, 0},
      {0, VOLTAGE_TO_MV, 0},
      {1000, VOLTAGE_TO_UNITS, 1024},
      {1024, VOLTAGE_TO_MV, 1000},
      {1, VOLTAGE_TO_UNITS, 1},
      {1, VOLTAGE_TO_MV, 1},
      {1920, VOLTAGE_TO_UNITS, 1966},
      {1966, VOLTAGE_TO_MV, 1920},
      {3999, VOLTAGE_TO_UNITS, 0xFFF},
      // above what the 12-bit field holds: the largest target, not a wrapped few millivolts
      {4000, VOLTAGE_TO_UNITS, 0xFFF},
      {4095, VOLTAGE_TO_UNITS, 0xFFF},
      {65535, VOLTAGE_TO_UNITS, 0xFFF},
      {0xFFF, VOLTAGE_TO_MV, 3999},
  };
  // The direction is printed as an int because a uint8_t would come out as a character.
  for (const Conversion& c : table)
    EXPECT_EQ(ConvertVoltageTarget(uint16_t(c.in), c.direction), c.out) << c.in << " direction " << int(c.direction);
}

// The field is 11-bit two's complement, -1024 to 1023, so the limits are not symmetric: -1000 mV
// fits exactly, +1000 mV does not. Read from the field, 0x7CD and its sign-extended form -51 must
// give the same -50 mV.
TEST(OcConversionTest, VoltageOffset) {
  const Conversion table[] = {
      {0, VOLTAGE_TO_UNITS, 0},
      {0, VOLTAGE_TO_MV, 0},
      {-50, VOLTAGE_TO_UNITS, -51},
      {0x7CD, VOLTAGE_TO_MV, -50},
      {-51, VOLTAGE_TO_MV, -50},  // sign-extended field
      {50, VOLTAGE_TO_UNITS, 51},
      {51, VOLTAGE_TO_MV, 50},
      {-999, VOLTAGE_TO_UNITS, -1023},
      {999, VOLTAGE_TO_UNITS, 1023},
      {0x3FF, VOLTAGE_TO_MV, 999},
      {-1000, VOLTAGE_TO_UNITS, -1024},
      {-1001, VOLTAGE_TO_UNITS, -1024},
      {-32768, VOLTAGE_TO_UNITS, -1024},  // the most negative input is limited, not lost
      // the field's most negative value is -1000 mV, not 0
      {0x400, VOLTAGE_TO_MV, -1000},
      {0x401, VOLTAGE_TO_MV, -999},
      // +1000 mV would be 1024 units, which the field reads as -1024: the largest positive instead
      {1000, VOLTAGE_TO_UNITS, 1023},
      {32767, VOLTAGE_TO_UNITS, 1023},
  };
  for (const Conversion& c : table)
    EXPECT_EQ(ConvertVoltageOffset(int16_t(c.in), c.direction), c.out) << c.in << " direction " << int(c.direction);
}

// -1000 and -999 mV come back as sent, by way of -1024 and -1023 units. 1000 mV is limited to 1023
// units, which is 999.02 mV and reads as 999.
TEST_F(OcMailboxTest, TheOffsetLimitsSurviveTheRoundTrip) {
  uint32_t completion = 0;
  for (int16_t mv : {int16_t(-1000), int16_t(1000), int16_t(-999)}) {
    ASSERT_EQ(SetVfSettings({{0, 0, 0, mv}, 0, OC_DOMAIN_CORE}, &completion), HW_SUCCESS);
    ASSERT_EQ(completion, 0u);
    VfItem back{{}, 0, OC_DOMAIN_CORE};
    ASSERT_EQ(GetVfSettings(&back, &completion), HW_SUCCESS);
    EXPECT_EQ(back.VfSettings.VoltageOffset, mv == 1000 ? 999 : mv) << mv;
  }
}

// Byte-data transfers on the SMBus host controller, against the regulator controller on the
// board's bus and the port sequence the controller saw.
#include "kestrel/hw/smbus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/tests/board_fixture.h"
#include "regs/smbus_regs.h"
#include "regs/vr_regs.h"

using namespace board;
using namespace smbus;
using namespace kestrel;

namespace {

constexpr uint16_t BASE = SMBUS_DEFAULT_BASE;
constexpr uint16_t IO_DELAY = 0xED;
constexpr uint8_t VR = vr::VR_SMBUS_ADDRESS;

struct SmbusTest : BoardTest {
  explicit SmbusTest(std::vector<std::string> settings = {}) : BoardTest(std::move(settings)) {}
  void SetUp() override {
    BoardTest::SetUp();
    SmbusForgetBase();
  }
  // Port accesses as "R port" and "W port=value", the delay-port polls folded into one line.
  std::vector<std::string> Sequence() {
    std::vector<std::string> out;
    unsigned polls = 0;
    bool afterDelay = false;
    for (const Access& a : Ports()) {
      bool delay = a.kind == AccessKind::PortRead && a.address == IO_DELAY;
      bool pollStatus = afterDelay && a.kind == AccessKind::PortRead && a.address == BASE;
      afterDelay = delay;
      if (delay) ++polls;
      if (delay || pollStatus) continue;
      if (polls) out.push_back("poll x" + std::to_string(polls)), polls = 0;
      char line[32];
      if (a.kind == AccessKind::PortRead)
        std::snprintf(line, sizeof line, "R %X", unsigned(a.address));
      else
        std::snprintf(line, sizeof line, "W %X=%02X", unsigned(a.address), unsigned(a.value));
      out.push_back(line);
    }
    if (polls) out.push_back("poll x" + std::to_string(polls));
    return out;
  }
  size_t StatusReads() {
    size_t n = 0;
    for (const Access& a : Log(AccessKind::PortRead)) n += a.address == BASE + SMBHSTSTS;
    return n;
  }
};

// The release every transaction ends with, also after a failure: drain, clear, auxiliary
// control bit 0 off, semaphore back.
const std::vector<std::string> kRelease = {"R EFA0", "W EFA0=BF", "R EFAD", "W EFAD=00", "W EFA0=40"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST_F(SmbusTest, WriteThenReadARegisterOfTheRegulator) {
  ASSERT_EQ(SmbusWriteByte(VR, vr::VR_PHASE_TH1, 0x5A), HW_SUCCESS);
  EXPECT_EQ(b.vrController().reg(vr::VR_PHASE_TH1), 0x5A);
  // Discovery maps bus 0 of the configuration window once; the base keeps its I/O-space bit out.
  ASSERT_EQ(Log(AccessKind::Map).size(), 1u);
  EXPECT_EQ(Log(AccessKind::Map)[0].address, 0xC0000000u);
  EXPECT_EQ(Log(AccessKind::Map)[0].width, 0x100000u);
  EXPECT_EQ(Sequence(), Join({"R EFA0", "R EFA0", "W EFA0=BF", "W EFA3=01", "W EFA4=40", "W EFA5=5A", "W EFA2=08",
                              "W EFA2=48", "poll x3"},
                             kRelease));

  Remark();
  uint8_t value = 0;
  ASSERT_EQ(SmbusReadByte(VR, vr::VR_PHASE_TH1, &value), HW_SUCCESS);
  EXPECT_EQ(value, 0x5A);
  EXPECT_TRUE(Log(AccessKind::Map).empty()) << "the base is kept";
  EXPECT_EQ(Sequence(), Join({"R EFA0", "R EFA0", "W EFA0=BF", "W EFA3=01", "W EFA4=41", "W EFA2=08", "W EFA2=48",
                              "poll x3", "R EFA5"},
                             kRelease));
  EXPECT_FALSE(b.smbus().host().inUse()) << "the semaphore was given back";
}

TEST_F(SmbusTest, TheSevenBitAddressLosesItsEighthBit) {
  uint8_t value = 0;
  ASSERT_EQ(SmbusReadByte(0x80 | VR, vr::VR_PHASE_TH1, &value), HW_SUCCESS);
  EXPECT_EQ(Sequence()[4], "W EFA4=41");
}

struct SmbusFaultCase {
  const char* knobs;
  size_t polls;
};

class SmbusFaultTest : public SmbusTest, public ::testing::WithParamInterface<SmbusFaultCase> {
 public:
  SmbusFaultTest() : SmbusTest(Split(GetParam().knobs)) {}
  static std::vector<std::string> Split(std::string knobs) {
    std::vector<std::string> out{"smbus.busy_polls=0"};
    for (size_t at; (at = knobs.find(';')) != std::string::npos; knobs.erase(0, at + 1))
      out.push_back(knobs.substr(0, at));
    out.push_back(knobs);
    return out;
  }
};

// A failed transfer is a device error, never a byte read: the data register is not even read.
TEST_P(SmbusFaultTest, FailsWithADeviceErrorAndReleasesTheController) {
  uint8_t value = 0xA5;
  EXPECT_EQ(SmbusReadByte(VR, vr::VR_PHASE_TH1, &value), HW_DEVICE_ERROR);
  EXPECT_EQ(value, 0);
  std::vector<std::string> seq = Sequence();
  EXPECT_EQ(seq[7], "poll x" + std::to_string(GetParam().polls));
  EXPECT_EQ(std::find(seq.begin(), seq.end(), "R EFA5"), seq.end());
  ASSERT_GE(seq.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seq.end() - 3, seq.end()),
            (std::vector<std::string>{"R EFAD", "W EFAD=00", "W EFA0=40"}));
  EXPECT_EQ(SmbusWriteByte(VR, vr::VR_PHASE_TH1, 0x5A), HW_DEVICE_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Faults, SmbusFaultTest,
                         ::testing::Values(SmbusFaultCase{"smbus.fault=dev_err", 1},
                                           SmbusFaultCase{"smbus.fault=bus_err", 1},
                                           SmbusFaultCase{"smbus.fault=failed", 1},
                                           SmbusFaultCase{"smbus.nack=0x20", 1},
                                           // the error bit alone ends the polls, but is no completion
                                           SmbusFaultCase{"smbus.error_sets_intr=false;smbus.fault=dev_err", 1},
                                           // never completes within the polls: they all run
                                           SmbusFaultCase{"smbus.fault=hang", 0x6000}));

struct SmbusHangTest : SmbusTest {
  SmbusHangTest() : SmbusTest({"smbus.fault=hang", "smbus.timeout_ms=0"}) {}
};

TEST_F(SmbusHangTest, TheDrainIsBoundedToo) {
  uint8_t value = 0;
  EXPECT_EQ(SmbusReadByte(VR, vr::VR_PHASE_TH1, &value), HW_DEVICE_ERROR);
  // claim 2, polls 0x6000, drain 0x3FFF
  EXPECT_EQ(StatusReads(), 2u + 0x6000 + 0x3FFF);
}

struct SmbusBaseCase {
  const char* knobs;
};

class SmbusNoControllerTest : public SmbusTest, public ::testing::WithParamInterface<SmbusBaseCase> {
 public:
  SmbusNoControllerTest() : SmbusTest({GetParam().knobs}) {}
};

// Unconfigured, hidden or out of reach: ports 0 and up belong to other devices, so nothing is
// sent; every call looks again.
TEST_P(SmbusNoControllerTest, FailsWithoutPortTrafficAndRetriesTheDiscovery) {
  uint8_t value = 0xA5;
  EXPECT_EQ(SmbusReadByte(VR, vr::VR_PHASE_TH1, &value), HW_DEVICE_ERROR);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(SmbusWriteByte(VR, vr::VR_PHASE_TH1, 0x5A), HW_DEVICE_ERROR);
  EXPECT_TRUE(Ports().empty());
  EXPECT_EQ(Log(AccessKind::Map).size(), 2u);
  EXPECT_EQ(SmbusFindBase(), 0);
}

INSTANTIATE_TEST_SUITE_P(Bases, SmbusNoControllerTest,
                         ::testing::Values(SmbusBaseCase{"smbus.base=0"}, SmbusBaseCase{"smbus.hidden=true"},
                                           SmbusBaseCase{"memory.fail_map_at=0xC0000000"}));

struct SmbusFirmwareHoldsTest : SmbusTest {
  SmbusFirmwareHoldsTest() : SmbusTest({"smbus.firmware_holds_ms=0xFFFFFFFF"}) {}
};

TEST_F(SmbusFirmwareHoldsTest, ASemaphoreThatIsNeverGivenBackIsWaitedForAThousandTimes) {
  ASSERT_EQ(SmbusWriteByte(VR, vr::VR_PHASE_TH1, 0x5A), HW_SUCCESS);
  std::vector<std::string> seq = Sequence();
  size_t claimReads = 0;
  while (claimReads < seq.size() && seq[claimReads] == "R EFA0") ++claimReads;
  EXPECT_EQ(claimReads, 1 + 1000 + 1u);
  EXPECT_EQ(b.vrController().reg(vr::VR_PHASE_TH1), 0x5A);
}

// Platform questions before an update: the ME version warning, the fixed answer, the setup option.
#include <algorithm>
#include <cstring>

#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "tamarack/internal.h"
#include "tamarack_fixture.h"

using namespace board;

namespace {

// Gives the tests a board ROM whose ME version they choose, without touching the cached image.
struct PreCheck : TamarackTest {
  // Overwrites four consecutive 16-bit fields starting 8 bytes after the "$MN2" tag, in a copy of
  // the image. Only the first 0x20000 bytes are searched.
  static Bytes WithMeVersion(uint16_t major, uint16_t minor, uint16_t hotfix, uint16_t build) {
    Bytes rom = RomFile("board.rom");
    int64_t at = Find(rom, "$MN2", 0, 0x20000);
    EXPECT_GE(at, 0);
    uint16_t fields[4] = {major, minor, hotfix, build};
    std::memcpy(rom.data() + at + 8, fields, sizeof fields);
    return rom;
  }
};

TEST_F(PreCheck, MeVersionWarning) {
  const char* read = "Get current ME version successfully.";
  const char* warning =
      "Please back up your Bitlocker recovery key and suspend Bitlocker encryption before updating your BIOS or ME "
      "firmware.";
  // Within major version 16 the warning stops at 16.1.32.2473: build 2472 still warns.
  // 16.0.99.9999 warns as well, because the lower minor number decides before hotfix and build
  // count.
  struct Case {
    uint16_t major, minor, hotfix, build;
    uint32_t out;
  } cases[] = {
      {16, 1, 32, 2472, 1}, {16, 1, 32, 2473, 0}, {15, 0, 0, 1, 0}, {16, 0, 99, 9999, 1}, {17, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Boot(WithMeVersion(c.major, c.minor, c.hotfix, c.build));
    // A junk start value shows that the call stores 0 itself when there is nothing to warn about.
    uint32_t out = 0xDEAD;
    EXPECT_EQ(ZUNA_platform_specific_update_pre_check(1, &out), 0u);
    EXPECT_EQ(out, c.out) << c.major << "." << c.minor << "." << c.hotfix << "." << c.build;
    EXPECT_STREQ(ZUNA_message, c.out ? warning : read);
    EXPECT_LT(std::strlen(ZUNA_message), sizeof ZUNA_message);
    // Begin, read and end; the read named on port 0xE0 first.
    EXPECT_EQ(Smis(SMI_FLASH_BEGIN).size() + Smis(SMI_FLASH_READ).size() + Smis(SMI_FLASH_END).size(), 3u);
  }
}

TEST_F(PreCheck, AfterACheckOnlyTheReadIsSent) {
  Boot();
  Bytes capsule = Capsule();
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), 0u);
  // The check's own SMIs and port writes fall before this mark. A pre-check on a fresh boot raises
  // three flash SMIs, here one is left.
  Mark();
  uint32_t out;
  EXPECT_EQ(ZUNA_platform_specific_update_pre_check(1, &out), 0u);
  EXPECT_EQ(Smis().size(), 1u);
  EXPECT_EQ(Smis(SMI_FLASH_READ).size(), 1u);
  // The command port names the read just before its request.
  std::vector<uint64_t> ports;
  for (const auto& a : Of(AccessKind::PortWrite)) ports.push_back(a.address);
  auto smi = std::find(ports.begin(), ports.end(), uint64_t(SMI_PORT));
  // A match at the front would leave no earlier write for smi[-1].
  ASSERT_NE(smi, ports.begin());
  EXPECT_EQ(smi[-1], board::FLASH_COMMAND_PORT);
  // The addresses were copied in log order, one per record, so the same index finds the record's
  // value.
  EXPECT_EQ(Of(AccessKind::PortWrite)[size_t(smi - ports.begin()) - 1].value, SMI_FLASH_READ);
}

TEST_F(PreCheck, Failures) {
  Bytes rom = RomFile("board.rom");
  int64_t at = Find(rom, "$MN2", 0, 0x20000);
  // One changed byte hides the tag from the search. The 7 in out must still become 0 when the call
  // fails.
  rom[at] = '#';
  Boot(rom);
  uint32_t out = 7;
  EXPECT_EQ(ZUNA_platform_specific_update_pre_check(1, &out), ZUNA_ERR_IDENTITY);
  EXPECT_EQ(out, 0u);
  Boot({}, {"memory.fail_map_at=0xFF000000"});
  EXPECT_EQ(ZUNA_platform_specific_update_pre_check(1, &out), ZUNA_ERR_PLATFORM);
  EXPECT_STREQ(ZUNA_message, "Driver shell error.");
  EXPECT_EQ(ZUNA_platform_specific_update_pre_check(1, nullptr), ZUNA_ERR_INVALID_ARGUMENT);
}

TEST_F(PreCheck, OtherTypes) {
  // Type 3 reports bits of the variable's fourth byte: 0x07 gives 0x05 and 0x02 gives 0, so bit 1
  // is dropped. A missing variable counts as 0, not as an error.
  struct Case {
    int32_t type;
    int fourthByte;  // of "WrapperSetup"; -1: no such variable
    uint32_t result, out;
  } cases[] = {
      {2, -1, 0, 1},
      {0, -1, ZUNA_ERR_PRE_CHECK_TYPE, 0},
      {4, -1, ZUNA_ERR_PRE_CHECK_TYPE, 0},
      {3, 0x07, 0, 0x05},
      {3, 0x02, 0, 0},
      {3, -1, 0, 0},
  };
  for (const Case& c : cases) {
    // A new board for each case keeps a variable set by one case out of the next.
    Boot();
    if (c.fourthByte >= 0) {
      ASSERT_TRUE(b->firmware().variables().set(u"WrapperSetup", guidFromText("C61C31A3-CB5D-46DD-9FE5-8A82BBC72483"),
                                                7, {0x11, 0x22, 0x33, uint8_t(c.fourthByte)}));
    }
    uint32_t out = 0xDEAD;
    EXPECT_EQ(ZUNA_platform_specific_update_pre_check(c.type, &out), c.result) << c.type;
    EXPECT_EQ(out, c.out) << c.type << " " << c.fourthByte;
  }
}

}  // namespace

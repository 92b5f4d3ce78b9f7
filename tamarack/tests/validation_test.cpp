// The board checks, the caller and capsule checks and the secure-update requests of a check.
#include <cstring>

#include "board/firmware/smi_services.h"
#include "flash_layout.h"
#include "identity_block.h"
#include "tamarack/internal.h"
#include "tamarack_fixture.h"

using namespace board;

// Runs the image check and the update entry points against a simulated board and judges them by
// return code, message text, block count and the SMIs the board recorded. Each test boots a board,
// sometimes from an altered ROM or with a knob that changes the firmware's answers, and then
// passes in a capsule buffer. The caller identifier and the call's flags choose which checks and
// which verification run. An accepted check changes the buffer it was given, so a test that needs
// the signed bytes again takes a new capsule.
static_assert(sizeof(FlashParams) == FLASH_PARAMS_SIZE && FLASH_DATA_SIZE == FLASH_DATA_BUFFER_SIZE);
// The simulated board and the module each declare these values. The names are qualified because
// the using directive above would otherwise make the port ambiguous.
static_assert(board::FLASH_COMMAND_PORT == ::FLASH_COMMAND_PORT &&
              FLASH_FLAG_MERGED_NVRAM == FLASH_REQUEST_MERGED_NVRAM);
static_assert(SMI_FLASH_BEGIN == FLASH_BEGIN && SMI_FLASH_END == FLASH_END && SMI_FLASH_WRITE == FLASH_WRITE);

namespace {

struct Validation : TamarackTest {
  // The current firmware's image with its identity block changed.
  static Bytes WithIdentity(const std::function<void(board_identity::IDENTITY_BLOCK&)>& change) {
    Bytes rom = RomFile("board.rom");
    // The search starts at 0x10, so a match at the very start of the ROM is passed over. The
    // structure is laid over the image from the signature onwards.
    int64_t at = Find(rom, "$BOOTEFI$", 0x10);
    EXPECT_GT(at, 0);
    change(*reinterpret_cast<board_identity::IDENTITY_BLOCK*>(rom.data() + at));
    return rom;
  }
};

// The 4 KB blocks a validation pass counts with no region flags set. FV_BACKUP is absent because
// its step needs FLAG_WRITE_FV_BACKUP. The division drops a remainder that the update code rounds
// up, so the totals agree only for regions of whole blocks.
uint32_t ValidationTotal() {
  uint32_t total = 0;
  for (const char* name : {"FV_US_MAIN", "FV_BB", "FV_FSP_S", "FV_FSP_M", "FV_FSP_T", "FV_BB_AFTER_MEMORY_WRAPPER",
                           "FV_DATA", "FV_US_MR_ROM", "FV_MAIN", "NVRAM_BACKUP", "NVRAM"}) {
    REGION r{};
    EXPECT_TRUE(find_region(name, r)) << name;
    total += r.size / 4096;
  }
  return total + 4 + 1;  // the merged NVRAM block and the signature
}

// The rule table is tried in order. 0x01FF masked with 0xFF00 gives 0x0100 and falls in class 1,
// while 0x0201 matches no exact row, masks to 0x0200 and ends at the catch-all row.
TEST_F(Validation, CallerIdentifiersAcceptedByTheCheck) {
  Boot();
  struct Case {
    uint32_t caller, result;
  } cases[] = {
      {0xFFFFFFFF, ZUNA_ERR_CALLER},
      {0x00000000, ZUNA_ERR_CALLER},
      {0x0100, 0},
      {0x01FF, 0},
      {0x0101, 0},
      {0x0200, 0},
      {0x0202, 0},
      {0x2101, 0},
      {0x0300, 0},
      {0x0201, ZUNA_ERR_CALLER},
      {0x0400, ZUNA_ERR_CALLER},
      {0xABCD0100, 0},  // only the low word counts
  };
  for (const Case& c : cases) {
    // A check merges the board's NVRAM records into the buffer: each call gets the file as signed.
    Bytes capsule = Capsule();
    ZUNA_caller_id = c.caller;
    // A nonzero start value, so that a zero after a refusal shows the call itself reset the count.
    ZUNA_block_count = 77;
    uint32_t result = ZUNA_check_bios_image(capsule.data(), 0, 0);
    EXPECT_EQ(result, c.result) << std::hex << c.caller;
    if (c.result)
      EXPECT_EQ(ZUNA_block_count, 0u) << std::hex << c.caller;
    else
      EXPECT_STREQ(ZUNA_message, "Image validation sucessfully completed. ");
  }
}

TEST_F(Validation, ValidationPassCountsBlocksAndWritesNothing) {
  Boot();
  Bytes capsule = Capsule();
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), 0u);
  EXPECT_EQ(ZUNA_block_count, ValidationTotal());
  // Both the image check and the verification ask whether secure update is supported, but the
  // answer is cached, so one query is raised.
  EXPECT_EQ(Smis(SMI_SECURE_QUERY).size(), 1u);
  // Chunks are 0x10000 bytes: 256 full ones cover 0x1000000 bytes, and the last carries the rest
  // of the capsule.
  EXPECT_EQ(Smis(SMI_SECURE_CAPSULE_CHUNK).size(), 257u);
  EXPECT_EQ(Smis(SMI_SECURE_VERIFY).size(), 1u);  // class 1 verifies in the validation pass
  // The begin and end steps apply in the validation pass too, so this also proves that they raise
  // no SMI there.
  for (uint8_t v : {SMI_FLASH_BEGIN, SMI_FLASH_ERASE, SMI_FLASH_WRITE, SMI_FLASH_END})
    EXPECT_TRUE(Smis(v).empty()) << int(v);
  EXPECT_EQ(board().flash().counters().sectorsErased + board().flash().counters().pagesProgrammed, 0u);
  // The secure request's 64-bit address rides in EBX and ECX.
  EXPECT_EQ(Smis(SMI_SECURE_VERIFY)[0].registers[board::REG_EBX], FW_VERIFY_REQUEST_ADDRESS);
  EXPECT_EQ(Smis(SMI_SECURE_VERIFY)[0].registers[board::REG_ECX], 0u);
}

TEST_F(Validation, CallerOf0200LoadsTheCapsuleWithoutVerification) {
  Boot();
  ZUNA_caller_id = 0x0200;
  Bytes capsule = Capsule();
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), 0u);
  EXPECT_EQ(Smis(SMI_SECURE_CAPSULE_CHUNK).size(), 257u);
  EXPECT_TRUE(Smis(SMI_SECURE_VERIFY).empty());
  // With the mode-4 flag it verifies, in mode 4 (the file as signed: the check merged the buffer).
  capsule = Capsule();
  // The flag overrides the caller's rule twice: it turns verification on and selects mode 4 in
  // place of mode 2.
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), 0, FLAG_VERIFY_MODE_4), 0u);
  ASSERT_EQ(Smis(SMI_SECURE_VERIFY).size(), 1u);
  EXPECT_EQ(board().machine().memory().bytesAt(FW_VERIFY_REQUEST_ADDRESS, 1)[VERIFY_MODE], 4);
}

TEST_F(Validation, CapsuleHeaderChecks) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    uint32_t result;
    const char* message;
  } cases[] = {
      {"header size 0x2000", 16, 0x2000, ZUNA_ERR_NOT_CAPSULE,
       "The file format is not correct. Ensure that the filename extension is .CAP."},
      {"another GUID", 0, 0x12345678, ZUNA_ERR_NOT_CAPSULE,
       "The file format is not correct. Ensure that the filename extension is .CAP."},
      {"image size 0x1000000", 24, 0x1000000, ZUNA_ERR_CAPSULE_LOAD, "Failed to securely load BIOS."},
      {"ROM image past the capsule", 28, 0x2000, ZUNA_ERR_CAPSULE_LOAD, "Failed to securely load BIOS."},
  };
  Boot();
  for (const Case& c : cases) {
    Bytes capsule = Capsule();
    // The ROM offset at 28 is a 16-bit field, so only two bytes are replaced there. Changing four
    // bytes of the GUID is enough, since all 16 are compared.
    std::memcpy(capsule.data() + c.at, &c.value, c.at == 28 ? 2 : 4);
    EXPECT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), c.result) << c.what;
    EXPECT_STREQ(ZUNA_message, c.message) << c.what;
  }
  // One boot serves all the cases, so this covers each of them: a bad header is refused before the
  // first chunk is handed over.
  EXPECT_TRUE(Smis(SMI_SECURE_CAPSULE_CHUNK).empty());
}

TEST_F(Validation, FirmwareRefusals) {
  struct Case {
    const char* knob;
    const char* message;
  } cases[] = {
      {"secure.offered=0", "Image integrity check failed."},
      {"secure.refuse_signature=1", "Security verification failed."},
  };
  // Both cases return the same code, and only the message tells a missing service from a refused
  // signature. Because the query answer is cached, the second case depends on the new boot
  // starting without the first one's answer.
  for (const Case& c : cases) {
    Boot({}, {c.knob});
    Bytes capsule = Capsule();
    EXPECT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), ZUNA_ERR_SECURE_UPDATE) << c.knob;
    EXPECT_STREQ(ZUNA_message, c.message) << c.knob;
    // The update repeats the image check before it asks whether the capsule was validated, so the
    // secure-update error comes first.
    EXPECT_EQ(ZUNA_update_bios_firmware(capsule.data(), 0, 0), ZUNA_ERR_SECURE_UPDATE) << c.knob;
    EXPECT_TRUE(Smis(SMI_FLASH_WRITE).empty());
  }
}

// The table alters the identity block in the flash, not in the capsule. The longer model name
// fails because the comparison includes the terminator, and level 1 is the highest accepted. A
// missing signature fails even with the skip flag, since the block is read before that flag is
// looked at.
TEST_F(Validation, BoardIdentityChecks) {
  using board_identity::IDENTITY_BLOCK;
  struct Case {
    const char* what;
    std::function<void(IDENTITY_BLOCK&)> change;
    uint32_t result, resultSkipped;
  } cases[] = {
      {"project tag", [](IDENTITY_BLOCK& id) { id.projectTag[4] = 'X'; }, ZUNA_ERR_PROJECT_TAG, 0},
      {"model", [](IDENTITY_BLOCK& id) { std::strcpy(id.modelName, "KESTREL-K7"); }, ZUNA_ERR_MODEL, 0},
      {"model with a longer tail", [](IDENTITY_BLOCK& id) { std::strcat(id.modelName, "-X"); }, ZUNA_ERR_MODEL, 0},
      {"customer", [](IDENTITY_BLOCK& id) { std::strcpy(id.customer, "VEXB"); }, ZUNA_ERR_CUSTOMER, 0},
      {"level 2", [](IDENTITY_BLOCK& id) { id.level = 2; }, ZUNA_ERR_LEVEL, 0},
      {"level 1", [](IDENTITY_BLOCK& id) { id.level = 1; }, 0, 0},
      {"no signature", [](IDENTITY_BLOCK& id) { id.signature[0] = '#'; }, ZUNA_ERR_IDENTITY, ZUNA_ERR_IDENTITY},
  };
  for (const Case& c : cases) {
    Boot(Validation::WithIdentity(c.change));
    Bytes capsule = Capsule();
    EXPECT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), c.result) << c.what;
    // Skipped checks go on to the capsule, which the firmware compares with the flash itself.
    uint32_t skipped = ZUNA_check_bios_image(capsule.data(), 0, FLAG_SKIP_BOARD_CHECK);
    if (c.resultSkipped)
      EXPECT_EQ(skipped, c.resultSkipped) << c.what;
    else
      EXPECT_TRUE(skipped == 0 || skipped == ZUNA_ERR_SECURE_UPDATE) << c.what << std::hex << skipped;
  }
}

TEST_F(Validation, MarkerOnlyAtTheStartIsNoIdentityBlock) {
  Bytes rom = RomFile("board.rom");
  // Steps of 8 match the module's own downward scan, so no marker it could find above offset 0
  // survives. A marker found at offset 0 counts as none.
  for (size_t i = 16; i + 16 <= rom.size(); i += 8)
    if (std::memcmp(rom.data() + i, board_identity::IDENTITY_MARKER, 16) == 0) std::memset(rom.data() + i, 0, 16);
  std::memcpy(rom.data(), board_identity::IDENTITY_MARKER, 16);
  Boot(rom);
  Bytes capsule = Capsule();
  EXPECT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), ZUNA_ERR_IDENTITY);
}

TEST_F(Validation, SelectedRegionsNeedIntactVolumes) {
  Bytes rom = RomFile("board.rom");
  // Offset 40 of the volume header holds the signature that the layout check compares.
  std::memset(rom.data() + 0x6D0000 + 40, 0xFF, 4);  // FV_MAIN's "_FVH"
  Boot(rom);
  Bytes capsule = Capsule();
  EXPECT_EQ(ZUNA_check_bios_image(capsule.data(), 0, FLAG_SELECTED_REGIONS), ZUNA_ERR_LAYOUT);
  // Only the layout error is ruled out here, as later checks may still refuse this damaged flash.
  EXPECT_NE(ZUNA_check_bios_image(capsule.data(), 0, FLAG_SELECTED_REGIONS | FLAG_SKIP_LAYOUT_CHECK), ZUNA_ERR_LAYOUT);
  EXPECT_NE(ZUNA_check_bios_image(capsule.data(), 0, 0), ZUNA_ERR_LAYOUT);
  // The intact current image passes, although the table has no "FV_BB_AFTER_MEMORY" (the file
  // as signed: the checks above merged the board's NVRAM records into the buffer).
  Boot();
  capsule = Capsule();
  EXPECT_EQ(ZUNA_check_bios_image(capsule.data(), 0, FLAG_SELECTED_REGIONS), 0u);
}

TEST_F(Validation, CallerZeroIgnoresTheFlags) {
  Boot();
  Bytes capsule = Capsule();
  ZUNA_caller_id = 0x0200;  // hands the capsule to the firmware
  ASSERT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), 0u);
  ZUNA_caller_id = 0;
  EXPECT_EQ(ZUNA_check_bios_image(capsule.data(), 0, 0), ZUNA_ERR_CALLER);
  // The mode-4 flag would otherwise lift the bar on callers that may not write, so the flags must
  // be dropped for caller zero. The call then returns 0 without writing, and the message alone
  // shows that nothing was updated.
  EXPECT_EQ(ZUNA_update_bios_firmware(capsule.data(), 0, FLAG_VERIFY_MODE_4 | FLAG_CLEAR_NVRAM), 0u);
  EXPECT_EQ(tamarack_state.flags, 0u);
  EXPECT_TRUE(Smis(SMI_FLASH_WRITE).empty());
  EXPECT_STREQ(ZUNA_message, "Image integrity check failed.");
  EXPECT_EQ(ZUNA_check_bios_sw_version(), 4u);
  EXPECT_STREQ(ZUNA_message, "Image integrity check failed.");
}

}  // namespace

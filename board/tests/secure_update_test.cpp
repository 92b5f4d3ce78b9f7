/*
 * Tests how the firmware takes an update capsule and which answer it gives on it. A test builds a
 * ROM image, wraps it in a capsule, boots a Board from the image and talks to its firmware through
 * a SecureCaller. Loading and judging are separate steps: chunks must arrive in order from offset
 * 0, and a damaged or wrongly signed capsule still loads in full and is refused at verify. The
 * capsule is state of the firmware, so several tests check when it is kept, replaced or forgotten.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "board/board.h"
#include "board/tests/firmware_driver.h"
#include "board/tests/verified_update.h"
#include "board_error.h"
#include "capsule_signature.h"
#include "identity/identity_block.h"
#include "temp_path.h"

using namespace board;
using namespace board::test;

namespace {

// Each capsule loaded whole into a board booted from the ROM file with the row's settings.
struct AnswerRow {
  const char* what;
  std::vector<uint8_t> capsule;
  std::vector<std::string> knobs;
  uint8_t answer;
};

// Runs each row on a board of its own, so no capsule or digest held by one board object can serve
// the next row. A failed load ends the whole table, since ASSERT returns from this function, while
// a wrong answer lets the later rows run.
void expectAnswers(const std::string& romPath, const std::vector<AnswerRow>& rows) {
  for (const AnswerRow& r : rows) {
    std::vector<std::string> settings = r.knobs;
    // Added to a copy of the row's settings, so a row names just what differs from a normal board.
    settings.push_back("flash.rom_image=" + romPath);
    Board b({.settings = settings});
    SecureCaller caller{b.machine()};
    ASSERT_TRUE(caller.load(r.capsule)) << r.what;
    EXPECT_EQ(caller.verify(2), r.answer) << r.what;
  }
}

}  // namespace

TEST(SecureUpdate, SupportQueryFollowsTheKnob) {
  for (bool offered : {true, false}) {
    Board b({.settings = {std::string("secure.offered=") + (offered ? "true" : "false")}});
    SecureCaller caller{b.machine()};
    // The first number stays 1 whether or not updates are offered; the second alone follows the
    // knob.
    EXPECT_EQ(caller.query(), std::make_pair(uint8_t(1), uint8_t(offered ? 1 : 0)));
  }
}

TEST(SecureUpdate, CompleteCapsuleForThisBoardIsAcceptedIn257Chunks) {
  std::vector<uint8_t> rom = image("TRV01");
  Board b({.settings = {"flash.rom_image=" + romFile(rom)}});
  SecureCaller caller{b.machine()};
  std::vector<uint8_t> c = capsule(image("TRV01"));
  ASSERT_TRUE(caller.load(c));
  EXPECT_EQ(b.firmware().secureUpdate().chunksTaken(), 257u);
  EXPECT_EQ(caller.verify(2), VERIFY_ACCEPTED);
  EXPECT_EQ(caller.verify(4), VERIFY_ACCEPTED);
  // The capsule is complete and good, so this answer comes from the request number 3 itself, where
  // 2 and 4 are taken.
  EXPECT_EQ(caller.verify(3), VERIFY_BAD_REQUEST);
  // The size given with the request must match too: one byte less counts as incomplete though
  // every chunk has arrived.
  EXPECT_EQ(caller.verify(2, CAPSULE_SIZE - 1), VERIFY_INCOMPLETE);
}

TEST(SecureUpdate, RefusesWhatAFirmwareCanTellIsWrong) {
  std::vector<uint8_t> rom = image("TRV01");
  std::string path = romFile(rom);
  std::vector<uint8_t> good = capsule(rom);
  std::vector<uint8_t> wrongGuid = good, wrongHeader = good, otherBoard = capsule(image("XXX99")),
                       otherModel = capsule(image("TRV01", "B760 TORVA"));
  wrongGuid[0] ^= 1;
  putLe32(&wrongHeader[16], 0x2000);
  // Signed again after the change, so the signature is not what is wrong and the header check has
  // to give the answer. The other board's and other model's capsules come from capsule() and are
  // likewise refused for their contents.
  sign(wrongGuid);
  sign(wrongHeader);
  std::vector<AnswerRow> rows = {
      {"capsule GUID", wrongGuid, {}, VERIFY_BAD_HEADER},
      {"header size", wrongHeader, {}, VERIFY_BAD_HEADER},
      {"project tag", otherBoard, {}, VERIFY_OTHER_BOARD},
      {"model name", otherModel, {}, VERIFY_OTHER_BOARD},
      {"signature", good, {"secure.refuse_signature=true"}, VERIFY_NOT_SIGNED},
      {"not offered", good, {"secure.offered=false"}, VERIFY_UNAVAILABLE},
  };
  expectAnswers(path, rows);
}

TEST(SecureUpdate, ChunksOutOfOrderSpoilTheCapsuleUntilItStartsAgain) {
  std::vector<uint8_t> rom = image("TRV01");
  Board b({.settings = {"flash.rom_image=" + romFile(rom)}});
  SecureCaller caller{b.machine()};
  std::vector<uint8_t> c = capsule(rom);
  EXPECT_TRUE(caller.chunk(c, 0, CHUNK_MAX));
  // The next offset due is CHUNK_MAX, so this one leaves a gap.
  EXPECT_FALSE(caller.chunk(c, 2 * CHUNK_MAX, CHUNK_MAX));  // skips one
  EXPECT_FALSE(caller.chunk(c, CHUNK_MAX, CHUNK_MAX));      // too late: the capsule is spoilt
  EXPECT_FALSE(caller.chunk(c, 0, CHUNK_MAX + 1));          // longer than a chunk
  EXPECT_EQ(caller.verify(2), VERIFY_INCOMPLETE);
  // Loading from offset 0 clears the spoilt state; the same board needs no restart.
  ASSERT_TRUE(caller.load(c));
  EXPECT_EQ(caller.verify(2), VERIFY_ACCEPTED);
}

TEST(SecureUpdate, ALoadedCapsuleIsStillThereForTheNextProgram) {
  std::string dir = freshDirectory("capsule-state");
  std::vector<uint8_t> rom = image("TRV01");
  std::string rom_path = romFile(rom);
  {
    // The inner scope destroys this board before the next one opens the same state directory.
    Board b({.settings = {"flash.rom_image=" + rom_path}, .stateDirectory = dir});
    SecureCaller caller{b.machine()};
    ASSERT_TRUE(caller.load(capsule(rom)));
  }
  {
    // Just the directory is handed on: no ROM file is named and nothing is loaded before the
    // verify.
    Board b({.stateDirectory = dir});
    SecureCaller caller{b.machine()};
    EXPECT_EQ(caller.verify(2), VERIFY_ACCEPTED);
    // A new load forgets the old capsule at once, even if it stops half-way.
    EXPECT_TRUE(caller.chunk(capsule(rom), 0, CHUNK_MAX));
  }
  Board b({.stateDirectory = dir});
  SecureCaller caller{b.machine()};
  // The second board took one chunk of a new load, and that alone replaced the complete capsule in
  // the saved state.
  EXPECT_EQ(caller.verify(2), VERIFY_INCOMPLETE);
}

TEST(SecureUpdate, OnlyACapsuleSignedWithTheTrustedKeyAndNotChangedSinceIsAccepted) {
  std::vector<uint8_t> rom = image("TRV01");
  std::string path = romFile(rom);
  capsule_signing::PrivateKey other = otherKey();
  std::string otherHex = capsule_signing::hexText(other.publicKey);
  std::vector<uint8_t> good = capsule(rom);
  // Flips the lowest bit of one byte in a copy and does not sign again, so the signature no longer
  // fits the contents. Offsets count from the start of the capsule, not of the image.
  auto changed = [&](size_t at) {
    std::vector<uint8_t> c = good;
    c[at] ^= 0x01;
    return c;
  };
  // Signed with another key, but naming the trusted key's id.
  std::vector<uint8_t> forged = unsignedCapsule(rom);
  sign(forged, other);
  // Copied after signing, so the key id passes the key check while the signature was made by the
  // other key. That is why this row expects VERIFY_NOT_SIGNED, where byOther, with its own id,
  // expects VERIFY_OTHER_KEY.
  std::memcpy(&forged[capsule_signing::SIGNATURE_OFFSET + 8], &good[capsule_signing::SIGNATURE_OFFSET + 8],
              capsule_signing::KEY_ID_SIZE);
  std::vector<uint8_t> byOther = unsignedCapsule(rom);
  sign(byOther, other);
  // Every byte is signed as built, the serial data behind the BSA_ marker and the NVRAM records
  // among them: the update carries the board's own into the image only after the verification.
  std::vector<uint8_t> withSerial = rom;
  // An offset within the ROM image; add CAPSULE_HEADER_SIZE to reach the same byte in the capsule.
  const uint32_t bsa = 0x690060;
  // Twenty bytes: four of marker, four binary ones and the twelve characters of the serial,
  // without the closing zero. The serial thus starts at bsa + 8, and the row that changes bsa + 8
  // + 6 hits the first digit after the dash.
  std::memcpy(&withSerial[bsa], "BSA_\x00\x01\x00\x00KS7P1-000001", 20);
  std::vector<uint8_t> serialSigned = capsule(withSerial);
  auto changedIn = [](std::vector<uint8_t> c, size_t at) {
    c[at] ^= 0x01;
    return c;
  };
  const size_t records = CAPSULE_HEADER_SIZE + board_identity::NVRAM_RECORD_BLOCK;
  const size_t lowest =
      capsule_signing::SIGNATURE_OFFSET + offsetof(capsule_signing::CAPSULE_SIGNATURE, lowestSupported);
  // The expected answers also fix which check speaks first: a changed key id reports another key,
  // not a bad signature. Versions compare as numbers with the floor included, so against 01.05
  // both 0105 and 0200 pass, and a version that is not all digits counts as too old.
  std::vector<AnswerRow> rows = {
      {"good", good, {}, VERIFY_ACCEPTED},
      {"NVRAM records changed", changed(records + 16), {}, VERIFY_NOT_SIGNED},
      {"NVRAM record block's last byte changed", changed(records + 0x3FFF), {}, VERIFY_NOT_SIGNED},
      {"serial changed", changedIn(serialSigned, CAPSULE_HEADER_SIZE + bsa + 8 + 6), {}, VERIFY_NOT_SIGNED},
      {"lowest supported version changed", changed(lowest), {}, VERIFY_NOT_SIGNED},
      {"serial length changed", changedIn(serialSigned, CAPSULE_HEADER_SIZE + bsa + 5), {}, VERIFY_NOT_SIGNED},
      {"unsigned", unsignedCapsule(rom), {}, VERIFY_NOT_SIGNED},
      {"reset vector changed", changed(CAPSULE_HEADER_SIZE + FLASH_SIZE - 16), {}, VERIFY_NOT_SIGNED},
      {"identity block changed", changed(CAPSULE_HEADER_SIZE + kIdentityAt + 40), {}, VERIFY_NOT_SIGNED},
      {"header flags changed", changed(20), {}, VERIFY_NOT_SIGNED},
      {"header padding changed", changed(0x800), {}, VERIFY_NOT_SIGNED},
      {"signature changed", changed(capsule_signing::SIGNATURE_VALUE_OFFSET + 5), {}, VERIFY_NOT_SIGNED},
      {"key id changed", changed(capsule_signing::SIGNATURE_OFFSET + 8), {}, VERIFY_OTHER_KEY},
      {"signed with another key", byOther, {}, VERIFY_OTHER_KEY},
      {"another key naming the trusted one", forged, {}, VERIFY_NOT_SIGNED},
      {"the board trusts another key", good, {"secure.public_key=" + otherHex}, VERIFY_OTHER_KEY},
      {"the board trusts the signer", byOther, {"secure.public_key=" + otherHex}, VERIFY_ACCEPTED},
      {"a lowest supported version of 5 digits", capsule(rom, 10000), {}, VERIFY_BAD_HEADER},
      {"older version", capsule(image("TRV01", "Z790 TORVA", "0103")), {}, VERIFY_TOO_OLD},
      {"version of text", capsule(image("TRV01", "Z790 TORVA", "01x4")), {}, VERIFY_TOO_OLD},
      {"below a raised floor", good, {"secure.lowest_version=01.05"}, VERIFY_TOO_OLD},
      {"at the floor", capsule(image("TRV01", "Z790 TORVA", "0105")), {"secure.lowest_version=01.05"}, VERIFY_ACCEPTED},
      {"next major above the floor",
       capsule(image("TRV01", "Z790 TORVA", "0200")),
       {"secure.lowest_version=01.05"},
       VERIFY_ACCEPTED},
  };
  expectAnswers(path, rows);
}

// The service keeps the digests of blocks it has seen: a capsule loaded again with one block
// changed must still be checked over that block.
TEST(SecureUpdate, ACapsuleLoadedAgainWithOneBlockChangedIsRefused) {
  std::vector<uint8_t> rom = image("TRV01");
  Board b({.settings = {"flash.rom_image=" + romFile(rom)}});
  SecureCaller caller{b.machine()};
  std::vector<uint8_t> c = capsule(rom);
  ASSERT_TRUE(caller.load(c));
  ASSERT_EQ(caller.verify(2), VERIFY_ACCEPTED);
  // Damages a byte in the middle of the image. The same XOR further down restores it, so the third
  // load carries the original capsule again.
  c[CAPSULE_HEADER_SIZE + 5 * CHUNK_MAX + 3] ^= 0x80;
  ASSERT_TRUE(caller.load(c));
  EXPECT_EQ(caller.verify(2), VERIFY_NOT_SIGNED);
  c[CAPSULE_HEADER_SIZE + 5 * CHUNK_MAX + 3] ^= 0x80;
  ASSERT_TRUE(caller.load(c));
  EXPECT_EQ(caller.verify(4), VERIFY_ACCEPTED);
  // Started again, the firmware has no capsule until one arrives whole.
  b.firmware().powerOn();
  // This board has no state directory, so powering on again leaves nothing to verify, and one
  // chunk of a new load is not enough either.
  EXPECT_EQ(caller.verify(2), VERIFY_INCOMPLETE);
  EXPECT_TRUE(caller.chunk(c, 0, CHUNK_MAX));
  EXPECT_EQ(caller.verify(2), VERIFY_INCOMPLETE);
  ASSERT_TRUE(caller.load(c));
  EXPECT_EQ(caller.verify(2), VERIFY_ACCEPTED);
}

// A board made after another went away hashes again what differs from the last one's capsule,
// and nothing the last one accepted stands for a capsule changed since.
TEST(SecureUpdate, ABoardMadeAfterAnotherChecksItsOwnCapsule) {
  std::vector<uint8_t> rom = image("TRV01");
  std::string path = romFile(rom);
  std::vector<uint8_t> c = capsule(rom);
  {
    Board first({.settings = {"flash.rom_image=" + path}});
    SecureCaller caller{first.machine()};
    ASSERT_TRUE(caller.load(c));
    ASSERT_EQ(caller.verify(2), VERIFY_ACCEPTED);
  }
  Board b({.settings = {"flash.rom_image=" + path}});
  SecureCaller caller{b.machine()};
  // A new board starts without a capsule even though the last one had accepted the same bytes.
  EXPECT_EQ(caller.verify(2), VERIFY_INCOMPLETE);
  c[CAPSULE_HEADER_SIZE + 9 * CHUNK_MAX] ^= 0x01;
  ASSERT_TRUE(caller.load(c));
  EXPECT_EQ(caller.verify(2), VERIFY_NOT_SIGNED);
  c[CAPSULE_HEADER_SIZE + 9 * CHUNK_MAX] ^= 0x01;
  ASSERT_TRUE(caller.load(c));
  EXPECT_EQ(caller.verify(2), VERIFY_ACCEPTED);
}

TEST(SecureUpdate, SettingsOutsideTheirFormAreRefusedWithTheirName) {
  for (const char* s : {"secure.public_key=1234", "secure.public_key=zz", "secure.lowest_version=1.5",
                        "secure.lowest_version=01.5x", "secure.lowest_version="}) {
    // The part before the equals sign, so "secure.lowest_version=1.5" must produce an error that
    // mentions secure.lowest_version.
    std::string name(s, std::strchr(s, '=') - s);
    std::string error = boardErrorOf({.settings = {s}});
    // An empty error means the setting was accepted; the name is not found in it, so the test
    // fails and prints "taken".
    EXPECT_NE(error.find(name), std::string::npos) << s << ": " << (error.empty() ? "taken" : error);
  }
}

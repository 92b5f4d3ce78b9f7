#include <gtest/gtest.h>

#include "temp_path.h"

#include <fstream>

#include "board/board.h"
#include "board/tests/firmware_driver.h"

using namespace board;
using namespace board::test;

namespace {

constexpr uint32_t kIdentityAt = 0xF80000;

// A synthetic 16 MB image: erased, with an identity block behind its marker GUID.
std::vector<uint8_t> image(const char* project, const char* model = "Z790 TORVA") {
  std::vector<uint8_t> rom(FLASH_SIZE, FLASH_ERASED);
  Guid marker = guidFromText(IDENTITY_MARKER_GUID);
  std::memcpy(&rom[kIdentityAt], marker.data(), 16);
  uint8_t* id = &rom[kIdentityAt + 32];
  std::memset(id, 0, IDENTITY_BLOCK_SIZE);
  std::memcpy(id, IDENTITY_SIGNATURE, 9);
  std::strcpy(reinterpret_cast<char*>(id + IDENTITY_MODEL), model);
  std::strcpy(reinterpret_cast<char*>(id + IDENTITY_CUSTOMER), "VEXA");
  std::memcpy(id + IDENTITY_PROJECT, project, IDENTITY_PROJECT_SIZE);
  return rom;
}

std::vector<uint8_t> capsule(const std::vector<uint8_t>& rom) {
  std::vector<uint8_t> c(CAPSULE_HEADER_SIZE, 0);
  Guid g = guidFromText(CAPSULE_GUID);
  std::memcpy(c.data(), g.data(), 16);
  putLe32(&c[16], CAPSULE_HEADER_SIZE);
  putLe32(&c[24], CAPSULE_SIZE);
  c[28] = uint8_t(CAPSULE_HEADER_SIZE);
  c[29] = uint8_t(CAPSULE_HEADER_SIZE >> 8);
  c.insert(c.end(), rom.begin(), rom.end());
  return c;
}

std::string romFile(const std::vector<uint8_t>& rom) {
  std::string path = testTempPath("secure-update-rom.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), rom.size());
  return path;
}

// The secure-update requests as the update library sends them through the KPFB buffers.
struct SecureCaller {
  Machine& m;
  void smi(uint8_t value, uint64_t buffer) {
    raiseSmi(m, value, {0, uint32_t(buffer), uint32_t(buffer >> 32), 0, 0, 0, 0});
  }
  std::pair<uint8_t, uint8_t> query() {
    std::vector<uint8_t> zero(259, 0);
    writePhysical(m, FW_SECURE_QUERY_ADDRESS, zero.data(), uint32_t(zero.size()));
    smi(SMI_SECURE_QUERY, FW_SECURE_QUERY_ADDRESS);
    auto a = readPhysical(m, FW_SECURE_QUERY_ADDRESS, 2);
    return {a[0], a[1]};
  }
  bool chunk(const std::vector<uint8_t>& c, uint32_t offset, uint32_t length) {
    {
      Mapped r(m, FW_CHUNK_REQUEST_ADDRESS, 256);
      r.put32(CHUNK_DATA_ADDRESS, FW_CHUNK_DATA_ADDRESS);
      r.put32(CHUNK_DATA_ADDRESS + 4, 0);
      r.put32(CHUNK_OFFSET, offset);
      r.put32(CHUNK_LENGTH, length);
      r[CHUNK_PENDING] = 1;
    }
    writePhysical(m, FW_CHUNK_DATA_ADDRESS, c.data() + offset, length);
    smi(SMI_SECURE_CAPSULE_CHUNK, FW_CHUNK_REQUEST_ADDRESS);
    return readPhysical(m, FW_CHUNK_REQUEST_ADDRESS + CHUNK_PENDING, 1)[0] == 0;
  }
  bool load(const std::vector<uint8_t>& c) {
    for (uint32_t at = 0; at < c.size(); at += CHUNK_MAX)
      if (!chunk(c, at, std::min<uint32_t>(CHUNK_MAX, uint32_t(c.size()) - at))) return false;
    return true;
  }
  uint8_t verify(uint8_t mode, uint32_t size = CAPSULE_SIZE) {
    {
      Mapped r(m, FW_VERIFY_REQUEST_ADDRESS, 256);
      std::memset(r.get(), 0, 34);
      r[VERIFY_MODE] = mode;
      r.put32(VERIFY_REQUEST_KIND, VERIFY_KIND_CAPSULE);
      r.put32(VERIFY_CAPSULE_SIZE, size);
      r[VERIFY_ANSWER] = 0xEE;
    }
    smi(SMI_SECURE_VERIFY, FW_VERIFY_REQUEST_ADDRESS);
    return readPhysical(m, FW_VERIFY_REQUEST_ADDRESS + VERIFY_ANSWER, 1)[0];
  }
};

}  // namespace

TEST(SecureUpdate, SupportQueryFollowsTheKnob) {
  for (bool offered : {true, false}) {
    Board b({.settings = {std::string("secure.offered=") + (offered ? "true" : "false")}});
    SecureCaller caller{b.machine()};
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
  EXPECT_EQ(caller.verify(3), VERIFY_BAD_REQUEST);
  EXPECT_EQ(caller.verify(2, CAPSULE_SIZE - 1), VERIFY_INCOMPLETE);
}

TEST(SecureUpdate, RefusesWhatAFirmwareCanTellIsWrong) {
  std::vector<uint8_t> rom = image("TRV01");
  std::string path = romFile(rom);
  std::vector<uint8_t> good = capsule(rom);
  struct Row {
    const char* what;
    std::vector<uint8_t> capsule;
    std::vector<std::string> knobs;
    uint8_t answer;
  };
  std::vector<uint8_t> wrongGuid = good, wrongHeader = good, otherBoard = capsule(image("XXX99")),
                       otherModel = capsule(image("TRV01", "B760 TORVA"));
  wrongGuid[0] ^= 1;
  putLe32(&wrongHeader[16], 0x2000);
  std::vector<Row> rows = {
      {"capsule GUID", wrongGuid, {}, VERIFY_BAD_HEADER},
      {"header size", wrongHeader, {}, VERIFY_BAD_HEADER},
      {"project tag", otherBoard, {}, VERIFY_OTHER_BOARD},
      {"model name", otherModel, {}, VERIFY_OTHER_BOARD},
      {"signature", good, {"secure.refuse_signature=true"}, VERIFY_NOT_SIGNED},
      {"not offered", good, {"secure.offered=false"}, VERIFY_UNAVAILABLE},
  };
  for (const Row& r : rows) {
    std::vector<std::string> settings = r.knobs;
    settings.push_back("flash.rom_image=" + path);
    Board b({.settings = settings});
    SecureCaller caller{b.machine()};
    ASSERT_TRUE(caller.load(r.capsule)) << r.what;
    EXPECT_EQ(caller.verify(2), r.answer) << r.what;
  }
}

TEST(SecureUpdate, ChunksOutOfOrderSpoilTheCapsuleUntilItStartsAgain) {
  std::vector<uint8_t> rom = image("TRV01");
  Board b({.settings = {"flash.rom_image=" + romFile(rom)}});
  SecureCaller caller{b.machine()};
  std::vector<uint8_t> c = capsule(rom);
  EXPECT_TRUE(caller.chunk(c, 0, CHUNK_MAX));
  EXPECT_FALSE(caller.chunk(c, 2 * CHUNK_MAX, CHUNK_MAX));  // skips one
  EXPECT_FALSE(caller.chunk(c, CHUNK_MAX, CHUNK_MAX));      // too late: the capsule is spoilt
  EXPECT_FALSE(caller.chunk(c, 0, CHUNK_MAX + 1));          // longer than a chunk
  EXPECT_EQ(caller.verify(2), VERIFY_INCOMPLETE);
  ASSERT_TRUE(caller.load(c));
  EXPECT_EQ(caller.verify(2), VERIFY_ACCEPTED);
}

TEST(SecureUpdate, IdentityBlockIsFoundBehindTheLastMarkerOnly) {
  std::vector<uint8_t> rom = image("TRV01");
  EXPECT_EQ(findIdentityBlock(rom.data(), FLASH_SIZE), int64_t(kIdentityAt + 32));
  std::vector<uint8_t> atZero(FLASH_SIZE, FLASH_ERASED);
  Guid marker = guidFromText(IDENTITY_MARKER_GUID);
  std::memcpy(atZero.data(), marker.data(), 16);
  std::memcpy(&atZero[64], IDENTITY_SIGNATURE, 9);
  EXPECT_EQ(findIdentityBlock(atZero.data(), FLASH_SIZE), -1);  // a marker at offset 0 does not count
  // A signature too close to the end for a whole block.
  std::vector<uint8_t> tail(FLASH_SIZE, FLASH_ERASED);
  std::memcpy(&tail[FLASH_SIZE - 64], marker.data(), 16);
  std::memcpy(&tail[FLASH_SIZE - 40], IDENTITY_SIGNATURE, 9);
  EXPECT_EQ(findIdentityBlock(tail.data(), FLASH_SIZE), -1);
}

TEST(SecureUpdate, ALoadedCapsuleIsStillThereForTheNextProgram) {
  std::string dir = freshDirectory("capsule-state");
  std::vector<uint8_t> rom = image("TRV01");
  std::string rom_path = romFile(rom);
  {
    Board b({.settings = {"flash.rom_image=" + rom_path}, .stateDirectory = dir});
    SecureCaller caller{b.machine()};
    ASSERT_TRUE(caller.load(capsule(rom)));
  }
  {
    Board b({.stateDirectory = dir});
    SecureCaller caller{b.machine()};
    EXPECT_EQ(caller.verify(2), VERIFY_ACCEPTED);
    // A new load forgets the old capsule at once, even if it stops half-way.
    EXPECT_TRUE(caller.chunk(capsule(rom), 0, CHUNK_MAX));
  }
  Board b({.stateDirectory = dir});
  SecureCaller caller{b.machine()};
  EXPECT_EQ(caller.verify(2), VERIFY_INCOMPLETE);
}

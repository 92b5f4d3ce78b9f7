#pragma once
// Capsules for the board's secure update, and the firmware's secure-update service and flash
// session as a host program drives them: chunks, verification, begin and end.
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "board/tests/firmware_driver.h"
#include "capsule_signature.h"
#include "formats/capsule_header.h"
#include "identity/identity_block.h"
#include "temp_path.h"

namespace board::test {

using formats::CAPSULE_HEADER_SIZE;
using formats::CAPSULE_SIZE;

constexpr uint32_t kIdentityAt = 0xF80000;

// A synthetic 16 MB image: erased, with an identity block behind its marker GUID.
inline std::vector<uint8_t> image(const char* project, const char* model = "Z790 TORVA", const char* version = "0104") {
  std::vector<uint8_t> rom(FLASH_SIZE, FLASH_ERASED);
  std::memcpy(&rom[kIdentityAt], board_identity::IDENTITY_MARKER, sizeof board_identity::IDENTITY_MARKER);
  board_identity::IDENTITY_BLOCK id{};
  std::memcpy(id.signature, board_identity::IDENTITY_SIGNATURE, sizeof id.signature);
  std::strcpy(id.modelName, model);
  std::strcpy(id.customer, "VEXA");
  std::memcpy(id.projectTag, project, sizeof id.projectTag);
  std::memcpy(id.majorVersion, version, 2);
  std::memcpy(id.minorVersion, version + 2, 2);
  std::memcpy(&rom[kIdentityAt + 32], &id, sizeof id);
  return rom;
}

inline capsule_signing::PrivateKey testKey() {
  std::ifstream in(TEST_SIGNING_KEY_FILE);
  std::stringstream text;
  text << in.rdbuf();
  capsule_signing::PrivateKey key;
  std::string error;
  EXPECT_TRUE(capsule_signing::parsePrivateKey(text.str(), key, error)) << error;
  return key;
}

inline capsule_signing::PrivateKey otherKey() {
  capsule_signing::PrivateKey key;
  std::string error;
  EXPECT_TRUE(capsule_signing::generateKey(key, error)) << error;
  return key;
}

inline void sign(std::vector<uint8_t>& c, const capsule_signing::PrivateKey& key = testKey(),
                 uint32_t lowestSupported = 0) {
  std::string error;
  ASSERT_TRUE(capsule_signing::signCapsule(key, c, error, lowestSupported)) << error;
}

// Unsigned: the header fields and the image.
inline std::vector<uint8_t> unsignedCapsule(const std::vector<uint8_t>& rom) {
  std::vector<uint8_t> c(CAPSULE_HEADER_SIZE, 0);
  formats::CAPSULE_HEADER h{};
  std::memcpy(h.capsuleGuid, formats::CAPSULE_GUID, sizeof h.capsuleGuid);
  h.headerSize = CAPSULE_HEADER_SIZE;
  h.capsuleImageSize = CAPSULE_SIZE;
  h.romImageOffset = uint16_t(CAPSULE_HEADER_SIZE);
  formats::WriteCapsuleHeader(c.data(), h);
  c.insert(c.end(), rom.begin(), rom.end());
  return c;
}

inline std::vector<uint8_t> capsule(const std::vector<uint8_t>& rom, uint32_t lowestSupported = 0) {
  std::vector<uint8_t> c = unsignedCapsule(rom);
  sign(c, testKey(), lowestSupported);
  return c;
}

inline std::string romFile(const std::vector<uint8_t>& rom) {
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

// The flash service as its caller drives it through the firmware's KPFB buffers: parameter
// block, command byte on port 0xE0, SMI with the block's address in EBX; returns the status.
struct FlashCaller {
  Machine& m;
  uint64_t params = FW_FLASH_PARAMS_ADDRESS, data = FW_FLASH_DATA_ADDRESS;

  void smi(uint8_t command) { raiseSmi(m, command, {0, uint32_t(params), 0, 0, 0, 0, 0}); }
  uint8_t request(uint8_t command, uint32_t offset, uint32_t count, uint32_t flags = 0) {
    {
      Mapped p(m, params, sizeof(FlashParams));
      p.put32(offsetof(FlashParams, buffer), uint32_t(data));
      p.put32(offsetof(FlashParams, flags), flags);
      p.put32(offsetof(FlashParams, offset), offset);
      p.put32(offsetof(FlashParams, count), count);
      p[offsetof(FlashParams, status)] = 0xEE;
    }
    m.portWrite(FLASH_COMMAND_PORT, 1, command);
    smi(command);
    return readPhysical(m, params + offsetof(FlashParams, status), 1)[0];
  }
  uint8_t write(uint32_t offset, const std::vector<uint8_t>& bytes) {
    writePhysical(m, data, bytes.data(), uint32_t(bytes.size()));
    return request(SMI_FLASH_WRITE, offset, uint32_t(bytes.size()));
  }
  uint8_t erase(uint32_t offset, uint32_t count) { return request(SMI_FLASH_ERASE, offset, count); }
  // Begin or end: the status byte they leave, 0xEE when they leave it alone.
  uint8_t session(uint8_t command) {
    writePhysical(m, params + offsetof(FlashParams, status), "\xEE", 1);
    smi(command);
    return readPhysical(m, params + offsetof(FlashParams, status), 1)[0];
  }
};

// The capsule of `rom` loaded and verified, and the flash session begun: what the update of a
// verified capsule may erase and write is open. Returns begin's status.
inline uint8_t beginVerifiedUpdate(Machine& m, const std::vector<uint8_t>& rom, uint32_t lowestSupported = 0) {
  SecureCaller secure{m};
  EXPECT_TRUE(secure.load(capsule(rom, lowestSupported)));
  EXPECT_EQ(secure.verify(2), VERIFY_ACCEPTED);
  return FlashCaller{m}.session(SMI_FLASH_BEGIN);
}

}  // namespace board::test

// The capsule digest against the published SHA-256 test vectors, at the padding's edges too.
#include "tamarack/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::string& message) {
  uint8_t digest[32];
  sha256(reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()), digest);
  std::string out;
  for (uint8_t b : digest) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

TEST(Digest, Sha256TestVectors) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the block, a second one follows.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.message), c.digest) << c.message.size() << " bytes";
}

}  // namespace

// The fuzz builds' capsule digest: libgcrypt's SHA-256 in place of the library's own loop, which
// runs twice over every capsule a check accepts and, built for fuzzing, took most of each input's
// time. Consecutive inputs hash capsules that differ in a few places, and always at the start,
// where a capsule signed again carries its new signature: no hash state kept from the last buffer
// goes past that. So a buffer of at least one 64 KB piece is digested as the SHA-256 of its
// pieces' SHA-256 digests, and a piece's digest is kept with its bytes and taken again while they
// are the same. What the fuzzers test is what the library does with the digest (only the bytes a
// check accepted reach the flash), which needs a digest that changes with any byte of the buffer,
// not SHA-256's own value; shorter buffers get that value. The other builds keep digest.cpp, whose
// results the tests check against the published vectors.
#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tamarack/digest.h"

namespace {

constexpr uint32_t PIECE = 64 * 1024;
using Digest = std::array<uint8_t, 32>;

struct Memo {
  std::vector<uint8_t> bytes;   // the last buffer digested
  std::vector<Digest> digests;  // the SHA-256 of each of its pieces
};

}  // namespace

void sha256(const uint8_t* data, uint32_t length, uint8_t digest[32]) {
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  if (length < PIECE) return void(gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, length));

  static Memo memo;
  const bool known = memo.bytes.size() == length;
  if (!known) {
    memo.bytes.assign(length, 0);
    memo.digests.assign((length + PIECE - 1) / PIECE, Digest{});
  }
  for (uint32_t k = 0, at = 0; at < length; ++k, at += PIECE) {
    const uint32_t n = std::min(PIECE, length - at);
    if (known && std::memcmp(data + at, memo.bytes.data() + at, n) == 0) continue;
    std::memcpy(memo.bytes.data() + at, data + at, n);
    gcry_md_hash_buffer(GCRY_MD_SHA256, memo.digests[k].data(), data + at, n);
  }
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, memo.digests.data(), memo.digests.size() * sizeof(Digest));
}

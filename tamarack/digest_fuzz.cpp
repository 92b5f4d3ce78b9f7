// The fuzz builds' SHA-256: libgcrypt's, in place of the library's own loop, which runs twice
// over every capsule a check accepts and, built for fuzzing, took most of each input's time.
// Consecutive inputs hash capsules that differ in a few places, so the hash state is kept at
// every 64 KB of the last buffer hashed and a new buffer is hashed on from the last point up to
// which it is the same: the same digests, for the cost of a compare over the unchanged part.
// The other builds keep digest.cpp, whose results the tests check.
#include <gcrypt.h>

#include <cstring>
#include <vector>

#include "tamarack/digest.h"

namespace {

constexpr uint32_t CHECKPOINT = 64 * 1024;

struct Memo {
  std::vector<uint8_t> bytes;        // the last buffer hashed
  std::vector<gcry_md_hd_t> states;  // states[k]: the hash after the first k checkpoints' bytes

  ~Memo() { forget(); }
  void forget() {
    for (gcry_md_hd_t h : states) gcry_md_close(h);
    states.clear();
    bytes.clear();
  }
};

gcry_md_hd_t Copy(gcry_md_hd_t from) {
  gcry_md_hd_t to = nullptr;
  gcry_md_copy(&to, from);
  return to;
}

}  // namespace

void sha256(const uint8_t* data, uint32_t length, uint8_t digest[32]) {
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  static Memo memo;
  if (length < CHECKPOINT) return void(gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, length));

  const uint32_t whole = length / CHECKPOINT;
  uint32_t same = 0;  // leading checkpoints equal to the last buffer's
  if (memo.bytes.size() == length) {
    while (same < whole &&
           std::memcmp(data + same * CHECKPOINT, memo.bytes.data() + same * CHECKPOINT, CHECKPOINT) == 0)
      ++same;
  } else {
    memo.forget();
    memo.bytes.assign(data, data + length);
    gcry_md_hd_t empty = nullptr;
    gcry_md_open(&empty, GCRY_MD_SHA256, 0);
    memo.states.assign(whole + 1, nullptr);
    memo.states[0] = empty;
  }

  gcry_md_hd_t h = Copy(memo.states[same]);
  for (uint32_t k = same; k < whole; ++k) {
    const uint8_t* chunk = data + k * CHECKPOINT;
    gcry_md_write(h, chunk, CHECKPOINT);
    std::memcpy(memo.bytes.data() + k * CHECKPOINT, chunk, CHECKPOINT);
    if (memo.states[k + 1]) gcry_md_close(memo.states[k + 1]);
    memo.states[k + 1] = Copy(h);
  }
  const uint32_t tail = length - whole * CHECKPOINT;
  gcry_md_write(h, data + whole * CHECKPOINT, tail);
  std::memcpy(memo.bytes.data() + whole * CHECKPOINT, data + whole * CHECKPOINT, tail);
  std::memcpy(digest, gcry_md_read(h, GCRY_MD_SHA256), 32);
  gcry_md_close(h);
}

// The fuzz builds' SHA-256: libgcrypt's, in place of the library's own loop, which runs twice
// over every capsule a check accepts and, built for fuzzing, took most of each input's time.
// The other builds keep digest.cpp, whose results the tests check.
#include <gcrypt.h>

#include "tamarack/digest.h"

void sha256(const uint8_t* data, uint32_t length, uint8_t digest[32]) {
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data, length);
}

/*
 * Signs firmware capsules with Ed25519 through libgcrypt, checks such signatures, and makes,
 * writes and reads the keys. Signing puts the record into the capsule first, then hashes the
 * capsule block by block, signs the hash of those block digests and stores the result in the
 * record. The digest reads the stored value as zero, so it comes out the same before and after
 * that last step. Functions that take an error string return false and leave a sentence in it on
 * failure.
 */
#include "capsule_signature.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace capsule_signing {

namespace {

// libgcrypt wants its version check before any other call, once per process.
void useLibrary() {
  // The initializer of a local static runs once even when several threads arrive together, so
  // callers need no lock.
  static const bool ready = [] {
    gcry_check_version(nullptr);
    // Must come before the next call, which closes the set-up phase.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

// Owns one S-expression.
struct Sexp {
  // Stays null when a build or lookup fails, which gcry_sexp_release accepts. Don't copy a filled
  // Sexp: both destructors would release the same pointer.
  gcry_sexp_t s = nullptr;
  ~Sexp() { gcry_sexp_release(s); }
};

// The bytes of token `name` inside `in`, which must be `size` long.
bool tokenBytes(gcry_sexp_t in, const char* name, uint8_t* out, size_t size) {
  Sexp token;
  token.s = gcry_sexp_find_token(in, name, 0);
  if (!token.s) return false;
  size_t length = 0;
  // Element 0 is the token's name, element 1 its value, returned as a fresh buffer to be freed
  // here. A wrong length leaves `out` untouched, so generateKey can try a second size.
  void* bytes = gcry_sexp_nth_buffer(token.s, 1, &length);
  bool ok = bytes && length == size;
  if (ok) std::memcpy(out, bytes, size);
  gcry_free(bytes);
  return ok;
}

// Signing and verifying must share this text, or signatures stop matching. Each %b consumes an int
// length and then a pointer, hence the int casts at the calls.
const char* DATA_FORMAT = "(data (flags eddsa) (hash-algo sha512) (value %b))";

bool parseHex(const std::string& text, uint8_t* out, size_t size) {
  // Keeps every substr below in range, and refuses the empty string of a field that was never
  // given.
  if (text.size() != 2 * size) return false;
  for (size_t i = 0; i < size; ++i) {
    unsigned v = 0;
    for (char c : text.substr(2 * i, 2)) {
      int n = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (n < 0) return false;
      // The high digit comes first: "7f" gives 7, then 7 << 4 | 15 = 127.
      v = v << 4 | unsigned(n);
    }
    out[i] = uint8_t(v);
  }
  return true;
}

// The "name: HEX" lines of a key file, comments and blank lines left out; a bare hex line
// counts as "public-key".
bool keyFields(const std::string& text, std::string& privateHex, std::string& publicHex, std::string& error) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    // '#' opens a comment only at the start of a line; after a value it becomes part of that value
    // and parseHex refuses it.
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    size_t colon = line.find(':');
    std::string name = colon == std::string::npos ? "public-key" : line.substr(0, colon);
    std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
    // With nothing after the colon the search gives npos, and erase leaves the value empty.
    value.erase(0, value.find_first_not_of(" \t"));
    std::string* field = name == "private-key" ? &privateHex : name == "public-key" ? &publicHex : nullptr;
    // The comma sets the message and then yields false, the pattern used for failures from here
    // on.
    if (!field) return error = "unknown line \"" + name + "\"", false;
    if (!field->empty()) return error = name + " given twice", false;
    *field = value;
  }
  return true;
}

}  // namespace

Digest sha256(const void* data, size_t size) {
  useLibrary();
  Digest d;
  gcry_md_hash_buffer(GCRY_MD_SHA256, d.data(), data, size);
  return d;
}

// Rounds up: 0x10001 bytes make 2 blocks, 0x10000 make 1, none make 0.
size_t blockCount(size_t capsuleSize) { return (capsuleSize + DIGEST_BLOCK - 1) / DIGEST_BLOCK; }

// `index` must be below blockCount, or the subtraction from the capsule's size wraps.
Digest blockDigest(std::span<const uint8_t> capsule, size_t index) {
  size_t start = index * DIGEST_BLOCK, size = std::min<size_t>(DIGEST_BLOCK, capsule.size() - start);
  constexpr size_t from = SIGNATURE_VALUE_OFFSET, to = SIGNATURE_VALUE_OFFSET + SIGNATURE_SIZE;
  if (start >= to || start + size <= from) return sha256(capsule.data() + start, size);
  // The block that holds the signature value: hashed with it read as zero.
  std::vector<uint8_t> block(capsule.begin() + ptrdiff_t(start), capsule.begin() + ptrdiff_t(start + size));
  // Clips the value's range, 0x30 to 0x70, to this block. A full block 0 has 64 bytes cleared; a
  // capsule of only 0x50 bytes has 32. The work is done on a copy, so the capsule keeps its
  // signature.
  size_t a = std::max(from, start), b = std::min(to, start + size);
  std::memset(block.data() + (a - start), 0, b - a);
  return sha256(block.data(), block.size());
}

// A Digest is a plain 32-byte array, so the span is hashed as one run of 32 bytes per block.
Digest capsuleDigest(std::span<const Digest> blocks) { return sha256(blocks.data(), blocks.size_bytes()); }

Digest capsuleDigest(std::span<const uint8_t> capsule) {
  std::vector<Digest> blocks(blockCount(capsule.size()));
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = blockDigest(capsule, i);
  return capsuleDigest(blocks);
}

KeyId keyIdOf(const PublicKey& key) {
  Digest d = sha256(key.data(), key.size());
  KeyId id;
  std::memcpy(id.data(), d.data(), id.size());
  return id;
}

bool signDigest(const PrivateKey& key, const Digest& digest, Signature& signature, std::string& error) {
  useLibrary();
  Sexp secret, data, sig;
  if (gcry_sexp_build(&secret.s, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                      int(key.publicKey.size()), key.publicKey.data(), int(key.seed.size()), key.seed.data()) ||
      gcry_sexp_build(&data.s, nullptr, DATA_FORMAT, int(digest.size()), digest.data()))
    return error = "cannot build the signing request", false;
  if (gcry_error_t e = gcry_pk_sign(&sig.s, data.s, secret.s))
    return error = std::string("signing failed: ") + gcry_strerror(e), false;
  // r and s are 32 bytes each and are stored back to back, the layout verifyDigest splits again.
  if (!tokenBytes(sig.s, "r", signature.data(), 32) || !tokenBytes(sig.s, "s", signature.data() + 32, 32))
    return error = "the signature has an unexpected form", false;
  // parsePrivateKey reads the two halves from separate lines without comparing them. `signature`
  // is already filled here, so use it only after true.
  if (!verifyDigest(key.publicKey, digest, signature.data()))
    return error = "the key's public half does not belong to its private half", false;
  return true;
}

// `signature` must point at 64 readable bytes. False covers a request that could not be built as
// well as a mismatch.
bool verifyDigest(const PublicKey& key, const Digest& digest, const uint8_t* signature) {
  useLibrary();
  Sexp pub, data, sig;
  if (gcry_sexp_build(&pub.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", int(key.size()),
                      key.data()) ||
      gcry_sexp_build(&data.s, nullptr, DATA_FORMAT, int(digest.size()), digest.data()) ||
      gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32, signature + 32))
    return false;
  return gcry_pk_verify(sig.s, data.s, pub.s) == 0;
}

void writeRecord(const PublicKey& key, uint32_t lowestSupported, std::span<uint8_t> capsule) {
  CAPSULE_SIGNATURE record{};
  record.lowestSupported = lowestSupported;
  std::memcpy(record.marker, SIGNATURE_MARKER, sizeof record.marker);
  record.scheme = SCHEME_ED25519_BLOCK_SHA256;
  KeyId id = keyIdOf(key);
  std::memcpy(record.keyId, id.data(), id.size());
  // Replaces any earlier record, signature included.
  std::memcpy(capsule.data() + SIGNATURE_OFFSET, &record, sizeof record);
}

bool signCapsule(const PrivateKey& key, std::span<uint8_t> capsule, std::string& error, uint32_t lowestSupported) {
  // writeRecord does no length check of its own. The record ends at 0x20 + 84 = 116 bytes.
  if (capsule.size() < SIGNATURE_OFFSET + sizeof(CAPSULE_SIGNATURE)) return error = "capsule too short to sign", false;
  writeRecord(key.publicKey, lowestSupported, capsule);
  Signature value;
  // The record has to be in place by now, since the digest covers its scheme, key id and lowest
  // version. If signing fails, the capsule keeps the new record with a zero value.
  if (!signDigest(key, capsuleDigest(capsule), value, error)) return false;
  std::memcpy(capsule.data() + SIGNATURE_VALUE_OFFSET, value.data(), value.size());
  return true;
}

bool generateKey(PrivateKey& key, std::string& error) {
  useLibrary();
  Sexp params, pair;
  if (gcry_sexp_build(&params.s, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") ||
      gcry_pk_genkey(&pair.s, params.s))
    return error = "cannot generate a key", false;
  Sexp secret;
  secret.s = gcry_sexp_find_token(pair.s, "private-key", 0);
  // The spare byte in front lets both forms end up alike: 32 bytes are read to q + 1, 33 bytes to
  // q, and the point starts at q + 1 either way.
  uint8_t q[KEY_SIZE + 1];
  // The public point may come with the 0x40 prefix of its native form.
  bool plain = secret.s && tokenBytes(secret.s, "q", q + 1, KEY_SIZE);
  bool prefixed = !plain && secret.s && tokenBytes(secret.s, "q", q, KEY_SIZE + 1) && q[0] == 0x40;
  if (!(plain || prefixed) || !tokenBytes(secret.s, "d", key.seed.data(), KEY_SIZE))
    return error = "the generated key has an unexpected form", false;
  std::memcpy(key.publicKey.data(), q + 1, KEY_SIZE);
  return true;
}

std::string hexText(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string publicKeyText(const PublicKey& key) { return "public-key: " + hexText(key) + "\n"; }

// The result holds the seed in clear hex. parsePrivateKey reads it back, skipping the '#' line.
std::string privateKeyText(const PrivateKey& key) {
  return "# Ed25519 capsule signing key. Keep this file secret: whoever holds it signs firmware.\n"
         "private-key: " +
         hexText(key.seed) + "\n" + publicKeyText(key.publicKey);
}

bool parsePrivateKey(const std::string& text, PrivateKey& key, std::string& error) {
  std::string privateHex, publicHex;
  if (!keyFields(text, privateHex, publicHex, error)) return false;
  if (privateHex.empty()) return error = "no \"private-key:\" line (a public key file?)", false;
  if (!parseHex(privateHex, key.seed.data(), KEY_SIZE)) return error = "private-key: not 64 hex digits", false;
  // The public line is required too: without it publicHex is empty and fails here.
  if (!parseHex(publicHex, key.publicKey.data(), KEY_SIZE)) return error = "public-key: not 64 hex digits", false;
  return true;
}

// Also accepts a private key file, whose private value is ignored unchecked.
bool parsePublicKey(const std::string& text, PublicKey& key, std::string& error) {
  std::string privateHex, publicHex;
  if (!keyFields(text, privateHex, publicHex, error)) return false;
  if (!parseHex(publicHex, key.data(), KEY_SIZE)) return error = "public key: not 64 hex digits", false;
  return true;
}

}  // namespace capsule_signing

#pragma once
// The signature a firmware capsule carries, made by the ROM image builder and checked by the
// board's secure-update service (docs/capsule-signature.md). Ed25519 (through libgcrypt) over a
// digest of the whole capsule as built: SHA-256 over the SHA-256 of each 64 KB block, with only
// the 64 signature bytes read as zero. Blocks let a verifier hash the capsule as it arrives and
// keep the digests of blocks it already has.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flash_layout.h"

namespace capsule_signing {

constexpr size_t KEY_SIZE = 32, SIGNATURE_SIZE = 64, KEY_ID_SIZE = 8, DIGEST_SIZE = 32;
using PublicKey = std::array<uint8_t, KEY_SIZE>;
using KeyId = std::array<uint8_t, KEY_ID_SIZE>;
using Digest = std::array<uint8_t, DIGEST_SIZE>;
using Signature = std::array<uint8_t, SIGNATURE_SIZE>;

struct PrivateKey {
  std::array<uint8_t, KEY_SIZE> seed;
  PublicKey publicKey;
};

#pragma pack(push, 1)
// In the capsule header after the fields the update library reads (offsets 0 to 29), which
// passes the header on to the firmware unchanged.
struct CAPSULE_SIGNATURE {
  char marker[4];  // "$SIG"
  uint32_t scheme;
  uint8_t keyId[KEY_ID_SIZE];  // first bytes of the SHA-256 of the signer's public key
  uint8_t value[SIGNATURE_SIZE];
  // The lowest firmware version (major * 100 + minor) the board may run once this capsule is
  // installed; 0 declares none.
  uint32_t lowestSupported;
};
#pragma pack(pop)
static_assert(sizeof(CAPSULE_SIGNATURE) == 84 && offsetof(CAPSULE_SIGNATURE, lowestSupported) == 80);

constexpr uint32_t SIGNATURE_OFFSET = 0x20;
constexpr char SIGNATURE_MARKER[4] = {'$', 'S', 'I', 'G'};
constexpr uint32_t SCHEME_ED25519_BLOCK_SHA256 = 2;
constexpr uint32_t DIGEST_BLOCK = 0x10000;
// The signature value itself, which the digest reads as zero.
constexpr uint32_t SIGNATURE_VALUE_OFFSET = SIGNATURE_OFFSET + offsetof(CAPSULE_SIGNATURE, value);

// Every byte of the capsule is signed but the signature value. The board's own data that an
// update carries from the flash into the image (the BSA_ serial data, the NVRAM records) is put
// there after the firmware verified the capsule as built; its flash service admits those bytes
// only as the flash held them.

// Digest of block `index` of the capsule (the last one may be short).
Digest blockDigest(std::span<const uint8_t> capsule, size_t index);
size_t blockCount(size_t capsuleSize);
// The signed digest from the digests of all blocks, in order.
Digest capsuleDigest(std::span<const Digest> blocks);
Digest capsuleDigest(std::span<const uint8_t> capsule);

// SHA-256 of `size` bytes.
Digest sha256(const void* data, size_t size);
KeyId keyIdOf(const PublicKey& key);

// Writes the record for a signature by `key` into the capsule, its value zero: the digest covers
// the rest of the record. The capsule must be long enough to hold it.
void writeRecord(const PublicKey& key, uint32_t lowestSupported, std::span<uint8_t> capsule);
// Writes the signature record into the capsule, whose header must hold it, declaring
// `lowestSupported` (0: none). The signature is checked against the key's public half, so a key
// file whose halves disagree is refused.
[[nodiscard]] bool signCapsule(const PrivateKey& key, std::span<uint8_t> capsule, std::string& error,
                               uint32_t lowestSupported = 0);
[[nodiscard]] bool signDigest(const PrivateKey& key, const Digest& digest, Signature& signature, std::string& error);
[[nodiscard]] bool verifyDigest(const PublicKey& key, const Digest& digest, const uint8_t* signature);

[[nodiscard]] bool generateKey(PrivateKey& key, std::string& error);

// Key files are text: '#' comment lines, then "private-key: HEX" and "public-key: HEX" (a public
// key file holds only the second line). The public key alone may also be given as bare hex.
std::string privateKeyText(const PrivateKey& key);
std::string publicKeyText(const PublicKey& key);
std::string hexText(std::span<const uint8_t> bytes);
[[nodiscard]] bool parsePrivateKey(const std::string& text, PrivateKey& key, std::string& error);
[[nodiscard]] bool parsePublicKey(const std::string& text, PublicKey& key, std::string& error);

}  // namespace capsule_signing

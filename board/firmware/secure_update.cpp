/*
 * Collects a firmware capsule from chunks handed over by SMIs, decides whether it may be installed
 * and lends its image to the flash service. Chunks fill capsule_ in order from offset 0, and a
 * complete capsule is also saved in the state store. A verify request runs check, whose answer
 * sets verifiedNow_; verifiedImage gives out a pointer just while that flag holds, and a new chunk
 * or a reload clears it. After an update, installed may raise the stored version floor. powerOn
 * has to run before the requests, since it parses the key and loads the capsule and the floor.
 */
#include "board/firmware/secure_update.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/board.h"
#include "board/devices/spi_flash.h"
#include "board/firmware/le_bytes.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "board/machine/machine.h"
#include "formats/capsule_header.h"
#include "formats/identity_scan.h"
#include "identity/board_identity.h"
#include "identity/identity_block.h"

namespace board {

namespace {
constexpr const char* kCapsuleState = "capsule.bin";
constexpr const char* kFloorName = "version_floor";  // "MM.mm"
using formats::CAPSULE_SIZE;
static_assert(capsule_signing::SIGNATURE_OFFSET >= sizeof(formats::CAPSULE_HEADER) &&
                  capsule_signing::SIGNATURE_OFFSET + sizeof(capsule_signing::CAPSULE_SIGNATURE) <=
                      formats::CAPSULE_HEADER_SIZE,
              "the signature record lies in the header, behind its fields");
// Rounds up, so a short last block gets a digest as well: 10 bytes in blocks of 4 would make (10 +
// 3) / 4 = 3.
constexpr size_t kBlocks = (CAPSULE_SIZE + capsule_signing::DIGEST_BLOCK - 1) / capsule_signing::DIGEST_BLOCK;

// Two decimal digits, as the identity block and the setting write them; -1 for anything else.
int twoDigits(const char* text) {
  if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return -1;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// The capsule buffer and block digests of the last firmware that went away: the next one made
// takes them over, so that a program making board after board (the tests, a fuzz harness)
// hashes only the blocks of its first capsule that differ from the last one's.
struct DigestCache {
  std::vector<uint8_t> capsule;
  std::vector<capsule_signing::Digest> digests;
  // A digest counts just where its flag is set, so the three fields belong to one buffer and must
  // move together.
  std::vector<bool> fresh;
} spareCache;

std::string currentVersion() {
  return std::string(board_identity::CURRENT_FIRMWARE.major) + "." + board_identity::CURRENT_FIRMWARE.minor;
}
}  // namespace

SecureUpdate::SecureUpdate(Machine& machine, SpiFlash& flash)
    : machine_(machine), flash_(flash), blockDigests_(kBlocks), blockFresh_(kBlocks, false) {
  if (spareCache.capsule.size() == CAPSULE_SIZE) {
    capsule_.swap(spareCache.capsule);
    blockDigests_.swap(spareCache.digests);
    blockFresh_.swap(spareCache.fresh);
  }
  Knobs& k = machine.knobs();
  k.add("secure.offered", offered_, "the firmware offers secure update (answers the support query)");
  k.add("secure.refuse_signature", refuseSignature_,
        "the capsule's signature check fails: every verification is refused");
  publicKeyText_ = BOARD_TEST_PUBLIC_KEY;
  k.add("secure.public_key", publicKeyText_,
        "Ed25519 key (64 hex digits) capsules must be signed with; default: the tests' published key");
  lowestVersionText_ = currentVersion();
  k.add("secure.lowest_version", lowestVersionText_,
        "factory floor: the lowest firmware version (MM.mm) the secure update installs, which installed "
        "capsules may raise; default: the current firmware's");
  SmiDispatcher& smi = machine.smi();
  // request returns null while the service is disabled or the block is not writable memory; the
  // SMI is then dropped without an answer.
  smi.on(SMI_SECURE_QUERY, [this](const SmiContext& c) {
    if (uint8_t* b = request(c, SECURE_QUERY_SIZE)) query(b);
  });
  smi.on(SMI_SECURE_CAPSULE_CHUNK, [this](const SmiContext& c) {
    if (uint8_t* b = request(c, 256)) chunk(b);
  });
  smi.on(SMI_SECURE_VERIFY, [this](const SmiContext& c) {
    if (uint8_t* b = request(c, 256)) verify(b);
  });
}

SecureUpdate::~SecureUpdate() {
  if (capsule_.size() == CAPSULE_SIZE)
    spareCache = {std::move(capsule_), std::move(blockDigests_), std::move(blockFresh_)};
}

// The machine stays up between the programs that run on it while each process powers the
// board on anew, so a complete capsule is kept in the state directory, as the firmware keeps
// it for an update that a later program starts.
void SecureUpdate::powerOn() {
  std::string error;
  if (!capsule_signing::parsePublicKey(publicKeyText_, trustedKey_, error))
    throw BoardError("secure.public_key: '" + publicKeyText_ + "' is not 64 hex digits");
  const std::string& v = lowestVersionText_;
  int major = v.size() == 5 && v[2] == '.' ? twoDigits(v.data()) : -1, minor = major < 0 ? -1 : twoDigits(v.data() + 3);
  if (minor < 0) throw BoardError("secure.lowest_version: '" + v + "' is not a version MM.mm");
  // Versions are kept as one number so that they compare directly: 08.15 becomes 8 * 100 + 15 =
  // 815.
  lowestVersion_ = uint32_t(major * 100 + minor);
  // The bytes of the last capsule and their digests stay as a cache: only what arrives in order
  // from now on counts as the capsule.
  received_ = 0;
  inOrder_ = false;
  keptInState_ = false;
  verifiedNow_ = false;
  chunks_ = 0;
  lastAnswer_ = 0xFF;
  // Comes after the resets, because it marks a kept capsule as complete again. verifiedNow_ stays
  // false, so such a capsule must be verified anew before an update.
  loadState();
  machine_.state().watch(kCapsuleState, [this] { loadState(); });
  loadFloor();
  machine_.state().watch(kFloorName, [this] { loadFloor(); });
}

void SecureUpdate::loadFloor() {
  std::vector<uint8_t> stored;
  raisedFloor_ = 0;
  if (machine_.state().load(kFloorName, stored)) {
    std::string text(stored.begin(), stored.end());
    int major = text.size() == 5 && text[2] == '.' ? twoDigits(text.data()) : -1;
    int minor = major < 0 ? -1 : twoDigits(text.data() + 3);
    // A malformed file is an error and does not count as an absent floor, which would let older
    // versions in.
    if (minor < 0) throw StateError("board state " + machine_.state().pathOf(kFloorName) + " is not a version MM.mm");
    raisedFloor_ = uint32_t(major * 100 + minor);
  }
}

const uint8_t* SecureUpdate::verifiedImage() const {
  if (!verifiedNow_ || !inOrder_ || received_ != CAPSULE_SIZE) return nullptr;
  // The header is read again just for the image offset. Its result can be ignored because check
  // accepted these same bytes, and verifiedNow_ falls when they change.
  formats::CapsuleHeaderView header;
  (void)formats::ReadCapsuleHeader(capsule_.data(), received_, header);
  // Points into capsule_, so it holds until loadState replaces the buffer; the flash service asks
  // again before it uses a remembered one.
  return capsule_.data() + header.fields.romImageOffset;
}

void SecureUpdate::installed() {
  if (!verifiedImage()) return;
  capsule_signing::CAPSULE_SIGNATURE record;
  std::memcpy(&record, capsule_.data() + capsule_signing::SIGNATURE_OFFSET, sizeof record);
  // This step can only raise the floor: a capsule naming 105 leaves a floor of 110 as it is.
  if (record.lowestSupported <= raisedFloor_) return;
  raisedFloor_ = record.lowestSupported;
  // Room for five characters and the terminator; 1234 becomes 12.34. The five are stored without
  // the terminator, which is the length loadFloor insists on.
  char text[6];
  std::snprintf(text, sizeof text, "%02u.%02u", raisedFloor_ / 100 % 100, raisedFloor_ % 100);
  machine_.event(std::string("secure update: the version floor is now ") + text);
  try {
    machine_.state().save(kFloorName, reinterpret_cast<const uint8_t*>(text), 5);
  } catch (const std::runtime_error& e) {
    machine_.event(std::string("secure update: the floor is not kept: ") + e.what());
  }
}

// A kept capsule is always whole: the file is removed once the capsule was used up or dropped.
void SecureUpdate::loadState() {
  std::vector<uint8_t> stored;
  verifiedNow_ = false;
  if (!machine_.state().load(kCapsuleState, stored)) {
    received_ = 0;
    inOrder_ = keptInState_ = false;
    return;
  }
  if (stored.size() != CAPSULE_SIZE)
    throw StateError("board state " + machine_.state().pathOf(kCapsuleState) + " is " + std::to_string(stored.size()) +
                     " bytes: a kept capsule is " + std::to_string(CAPSULE_SIZE));
  capsule_ = std::move(stored);
  // The digests belong to the bytes just replaced, so every block has to be hashed again.
  blockFresh_.assign(kBlocks, false);
  received_ = CAPSULE_SIZE;
  inOrder_ = true;
  keptInState_ = true;
}

void SecureUpdate::keep(bool whole) {
  if (!whole && !keptInState_) return;
  try {
    if (whole)
      machine_.state().save(kCapsuleState, capsule_.data(), received_);
    else
      machine_.state().remove(kCapsuleState);
    // Changes only after the store call went through, so a removal that failed is tried again at
    // the next drop.
    keptInState_ = whole;
  } catch (const std::runtime_error& e) {
    machine_.event(std::string("secure update: ") + e.what());
  }
}

uint8_t* SecureUpdate::request(const SmiContext& context, uint32_t size) {
  if (!enabled) return nullptr;
  // ECX carries the upper half of the address: EBX 0x1000 with ECX 1 gives 0x100001000.
  uint64_t address = context.registers[REG_EBX] | uint64_t(context.registers[REG_ECX]) << 32;
  return requestBuffer(machine_.memory(), address, size, true);
}

void SecureUpdate::query(uint8_t* buffer) {
  buffer[SECURE_QUERY_PRESENT] = 1;
  buffer[SECURE_QUERY_AVAILABLE] = offered_ ? 1 : 0;
}

// Chunks must come in order from offset 0; one out of place spoils the capsule until the next
// chunk at offset 0 starts a new one.
void SecureUpdate::chunk(uint8_t* request) {
  uint64_t dataAddress = le64(request + CHUNK_DATA_ADDRESS);
  uint32_t offset = le32(request + CHUNK_OFFSET), length = le32(request + CHUNK_LENGTH);
  verifiedNow_ = false;  // what arrives is no longer the capsule that was verified
  if (offset == 0) {
    received_ = 0;
    inOrder_ = true;
    keep(false);
  }
  // A length of 0 leaves data null and is refused below; received would otherwise compute a last
  // byte that lies before the first.
  const uint8_t* data = length ? requestBuffer(machine_.memory(), dataAddress, length, false) : nullptr;
  // offset equals received_ when the subtraction is reached, so it cannot wrap. After 0x1000 bytes
  // from offset 0 the next chunk must start at 0x1000, and once the capsule is complete a further
  // chunk spoils it unless it starts at 0.
  if (!inOrder_ || !data || length > CHUNK_MAX || offset != received_ || length > CAPSULE_SIZE - offset) {
    inOrder_ = false;
    keep(false);
    machine_.event("secure update: capsule chunk at " + std::to_string(offset) + " refused");
    return;  // the pending byte stays set
  }
  received(offset, data, length);
  ++chunks_;
  if (received_ == CAPSULE_SIZE) keep(true);
  request[CHUNK_PENDING] = 0;
}

void SecureUpdate::received(uint32_t offset, const uint8_t* data, uint32_t length) {
  if (capsule_.size() != CAPSULE_SIZE) capsule_.resize(CAPSULE_SIZE);
  uint8_t* at = capsule_.data() + offset;
  // Bytes that are already there leave the digests as they are, so a capsule sent again needs no
  // new hashing of blocks already hashed. Were a block 0x1000 bytes, a changed chunk of 0x1000
  // bytes at 0x1800 would make blocks 1 and 2 stale.
  if (std::memcmp(at, data, length) != 0) {
    std::memcpy(at, data, length);
    for (uint32_t b = offset / capsule_signing::DIGEST_BLOCK;
         b <= (offset + length - 1) / capsule_signing::DIGEST_BLOCK; ++b)
      blockFresh_[b] = false;
  }
  received_ += length;
}

uint8_t SecureUpdate::checkSignature() {
  using namespace capsule_signing;
  CAPSULE_SIGNATURE record;
  std::memcpy(&record, capsule_.data() + SIGNATURE_OFFSET, sizeof record);
  if (std::memcmp(record.marker, SIGNATURE_MARKER, sizeof record.marker) != 0 ||
      record.scheme != SCHEME_ED25519_BLOCK_SHA256)
    return VERIFY_NOT_SIGNED;
  // The key id is just what the record claims: it tells a foreign key from a bad signature, and
  // verifyDigest below decides.
  KeyId trusted = keyIdOf(trustedKey_);
  if (std::memcmp(record.keyId, trusted.data(), trusted.size()) != 0) return VERIFY_OTHER_KEY;
  for (size_t b = 0; b < kBlocks; ++b) {
    if (blockFresh_[b]) continue;
    blockDigests_[b] = blockDigest(capsule_, b);
    blockFresh_[b] = true;
  }
  // verified_ holds the key, digest and signature last accepted, and a change in one of them
  // forces a new check. Failures are not remembered, so a bad signature is checked again at the
  // next request.
  Verified asked{trustedKey_, capsuleDigest(blockDigests_), {}};
  std::memcpy(asked.value.data(), record.value, asked.value.size());
  if (verified_ != asked) {
    if (!verifyDigest(asked.key, asked.digest, record.value)) return VERIFY_NOT_SIGNED;
    verified_ = asked;
  }
  return VERIFY_ACCEPTED;
}

uint8_t SecureUpdate::checkVersion(const uint8_t* identity) const {
  using board_identity::IDENTITY_BLOCK;
  const char* major = reinterpret_cast<const char*>(identity + offsetof(IDENTITY_BLOCK, majorVersion));
  const char* minor = reinterpret_cast<const char*>(identity + offsetof(IDENTITY_BLOCK, minorVersion));
  int a = twoDigits(major), b = twoDigits(minor);
  // The negative tests come first, because a negative result turned unsigned would be a huge
  // number and pass. With a floor of 110, version 01.09 gives 109 and is too old, while 01.10 is
  // accepted.
  return a < 0 || b < 0 || uint32_t(a * 100 + b) < floor() ? VERIFY_TOO_OLD : VERIFY_ACCEPTED;
}

uint8_t SecureUpdate::check(uint8_t mode, uint32_t kind, uint32_t size) {
  if (!offered_) return VERIFY_UNAVAILABLE;
  if ((mode != 2 && mode != 4) || kind != VERIFY_KIND_CAPSULE) return VERIFY_BAD_REQUEST;
  if (!inOrder_ || size == 0 || received_ != size) return VERIFY_INCOMPLETE;
  const uint8_t* c = capsule_.data();
  formats::CapsuleHeaderView header;
  if (formats::ReadCapsuleHeader(c, size, header) != formats::CapsuleProblem::NONE) return VERIFY_BAD_HEADER;
  uint32_t imageOffset = header.fields.romImageOffset;
  if (refuseSignature_) return VERIFY_NOT_SIGNED;
  // Nothing of the capsule is read further until its signature says who made it.
  if (uint8_t signature = checkSignature(); signature != VERIFY_ACCEPTED) return signature;
  // A floor is a version MM.mm, as the board keeps it.
  if (le32(c + capsule_signing::SIGNATURE_OFFSET + offsetof(capsule_signing::CAPSULE_SIGNATURE, lowestSupported)) >
      9999)
    return VERIFY_BAD_HEADER;
  // The board's identity is read from the flash itself, so a capsule is measured against what is
  // installed now.
  formats::IdentityPlace mine = formats::FindIdentityBlock(flash_.contents(), FLASH_SIZE);
  formats::IdentityPlace theirs = formats::FindIdentityBlock(c + imageOffset, FLASH_SIZE);
  if (!mine.found() || !theirs.found()) return VERIFY_OTHER_BOARD;
  const uint8_t* a = flash_.contents() + mine.offset;
  const uint8_t* b = c + imageOffset + theirs.offset;
  using board_identity::IDENTITY_BLOCK;
  const IDENTITY_BLOCK& ours = *reinterpret_cast<const IDENTITY_BLOCK*>(a);
  const IDENTITY_BLOCK& offered = *reinterpret_cast<const IDENTITY_BLOCK*>(b);
  // The tag is compared byte for byte, but the two texts just up to their terminator, so what pads
  // the fields behind it does not matter.
  if (std::memcmp(ours.projectTag, offered.projectTag, sizeof ours.projectTag) != 0 ||
      strncmp(ours.modelName, offered.modelName, sizeof ours.modelName) != 0 ||
      strncmp(ours.customer, offered.customer, sizeof ours.customer) != 0)
    return VERIFY_OTHER_BOARD;
  return checkVersion(b);
}

void SecureUpdate::verify(uint8_t* request) {
  lastAnswer_ = check(request[VERIFY_MODE], le32(request + VERIFY_REQUEST_KIND), le32(request + VERIFY_CAPSULE_SIZE));
  request[VERIFY_ANSWER] = lastAnswer_;
  // Follows the latest answer: a refused verification withdraws an earlier acceptance, and the
  // flash service then stops erasing and writing for that capsule.
  verifiedNow_ = lastAnswer_ == VERIFY_ACCEPTED;
  if (lastAnswer_ != VERIFY_ACCEPTED)
    machine_.event("secure update: capsule refused (" + std::to_string(lastAnswer_) + ")");
}

}  // namespace board

#include "board/firmware/secure_update.h"

#include <cstring>
#include <stdexcept>

#include "board/devices/spi_flash.h"
#include "board/firmware/le_bytes.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_store.h"
#include "board/machine/machine.h"

namespace board {

namespace {
constexpr const char* kStateName = "capsule.bin";
}

int64_t findIdentityBlock(const uint8_t* image, uint32_t length) {
  if (length < 16 + sizeof IDENTITY_SIGNATURE) return -1;
  Guid marker = guidFromText(IDENTITY_MARKER_GUID);
  int64_t n = int64_t(length & ~7u) - 16;
  for (; n > 0; n -= 8)
    if (std::memcmp(image + n, marker.data(), 16) == 0) break;
  if (n <= 0) return -1;
  uint32_t sig = sizeof IDENTITY_SIGNATURE - 1;
  for (uint32_t j = uint32_t(n); j + IDENTITY_BLOCK_SIZE <= length; ++j)
    if (std::memcmp(image + j, IDENTITY_SIGNATURE, sig) == 0) return j;
  return -1;
}

SecureUpdate::SecureUpdate(Machine& machine, SpiFlash& flash) : machine_(machine), flash_(flash) {
  Knobs& k = machine.knobs();
  k.add("secure.offered", offered_, "the firmware offers secure update (answers the support query)");
  k.add("secure.refuse_signature", refuseSignature_,
        "the capsule's signature check fails: every verification is refused");
  SmiDispatcher& smi = machine.smi();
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

// The machine stays up between the programs that run on it while each process powers the
// board on anew, so a complete capsule is kept in the state directory, as the firmware keeps
// it for an update that a later program starts.
void SecureUpdate::powerOn() {
  capsule_.clear();
  inOrder_ = false;
  keptInState_ = false;
  chunks_ = 0;
  lastAnswer_ = 0xFF;
  loadState();
  machine_.state().watch(kStateName, [this] { loadState(); });
}

// The file is empty once the kept capsule was used up or dropped.
void SecureUpdate::loadState() {
  std::vector<uint8_t> stored;
  if (!machine_.state().load(kStateName, stored)) return;
  if (stored.empty()) {
    capsule_.clear();
    inOrder_ = keptInState_ = false;
    return;
  }
  if (stored.size() != CAPSULE_SIZE)
    throw StateError("board state " + machine_.state().pathOf(kStateName) + " is " + std::to_string(stored.size()) +
                     " bytes: a kept capsule is " + std::to_string(CAPSULE_SIZE));
  capsule_ = std::move(stored);
  inOrder_ = true;
  keptInState_ = true;
}

void SecureUpdate::keep(bool whole) {
  if (!whole && !keptInState_) return;
  try {
    machine_.state().save(kStateName, capsule_.data(), whole ? capsule_.size() : 0);
    keptInState_ = whole;
  } catch (const std::runtime_error& e) {
    machine_.event(std::string("secure update: ") + e.what());
  }
}

uint8_t* SecureUpdate::request(const SmiContext& context, uint32_t size) {
  if (!enabled) return nullptr;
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
  if (offset == 0) {
    capsule_.clear();
    inOrder_ = true;
    keep(false);
  }
  const uint8_t* data = length ? requestBuffer(machine_.memory(), dataAddress, length, false) : nullptr;
  if (!inOrder_ || !data || length > CHUNK_MAX || offset != capsule_.size() || length > CAPSULE_SIZE - offset) {
    inOrder_ = false;
    keep(false);
    machine_.event("secure update: capsule chunk at " + std::to_string(offset) + " refused");
    return;  // the pending byte stays set
  }
  capsule_.insert(capsule_.end(), data, data + length);
  ++chunks_;
  if (capsule_.size() == CAPSULE_SIZE) keep(true);
  request[CHUNK_PENDING] = 0;
}

uint8_t SecureUpdate::check(uint8_t mode, uint32_t kind, uint32_t size) const {
  if (!offered_) return VERIFY_UNAVAILABLE;
  if ((mode != 2 && mode != 4) || kind != VERIFY_KIND_CAPSULE) return VERIFY_BAD_REQUEST;
  if (!inOrder_ || size == 0 || capsule_.size() != size) return VERIFY_INCOMPLETE;
  const uint8_t* c = capsule_.data();
  Guid guid = guidFromText(CAPSULE_GUID);
  uint32_t imageOffset = uint32_t(c[28] | c[29] << 8);
  if (size != CAPSULE_SIZE || std::memcmp(c, guid.data(), 16) != 0 || le32(c + 16) != CAPSULE_HEADER_SIZE ||
      le32(c + 24) != CAPSULE_SIZE || imageOffset > CAPSULE_SIZE - FLASH_SIZE)
    return VERIFY_BAD_HEADER;
  int64_t mine = findIdentityBlock(flash_.contents(), FLASH_SIZE);
  int64_t theirs = findIdentityBlock(c + imageOffset, FLASH_SIZE);
  if (mine < 0 || theirs < 0) return VERIFY_OTHER_BOARD;
  const uint8_t* a = flash_.contents() + mine;
  const uint8_t* b = c + imageOffset + theirs;
  auto sameText = [&](uint32_t at, uint32_t max) {
    return strncmp((const char*)a + at, (const char*)b + at, max) == 0;
  };
  if (std::memcmp(a + IDENTITY_PROJECT, b + IDENTITY_PROJECT, IDENTITY_PROJECT_SIZE) != 0 ||
      !sameText(IDENTITY_MODEL, IDENTITY_CUSTOMER - IDENTITY_MODEL) ||
      !sameText(IDENTITY_CUSTOMER, IDENTITY_PROJECT - IDENTITY_CUSTOMER))
    return VERIFY_OTHER_BOARD;
  if (refuseSignature_) return VERIFY_NOT_SIGNED;
  return VERIFY_ACCEPTED;
}

void SecureUpdate::verify(uint8_t* request) {
  lastAnswer_ = check(request[VERIFY_MODE], le32(request + VERIFY_REQUEST_KIND), le32(request + VERIFY_CAPSULE_SIZE));
  request[VERIFY_ANSWER] = lastAnswer_;
  if (lastAnswer_ != VERIFY_ACCEPTED)
    machine_.event("secure update: capsule refused (" + std::to_string(lastAnswer_) + ")");
}

}  // namespace board

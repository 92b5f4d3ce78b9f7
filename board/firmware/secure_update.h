#pragma once
// The secure-update service: the firmware's own check of a firmware capsule before an update.
// SMI 0x1E answers the support query, 0x1D takes the capsule in chunks (in order, from offset
// 0), 0x1F verifies what arrived; each request's 64-bit address is in EBX (low) and ECX (high).
// The verification accepts a complete capsule whose header holds (formats/capsule_header.h), signed with the
// key the board trusts (secure.public_key) over its whole contents, whose ROM image carries the
// identity block of the board (the one in its current flash) and a version no lower than the
// board's floor; the answer byte says what was wrong (VERIFY_* in smi_services.h). The floor is
// secure.lowest_version, raised by each installed capsule to the lowest version its signed record
// declares, and kept in the state directory ("version_floor"). Knobs make it refuse every
// capsule, or not offer secure update at all. A complete capsule outlives the process in the
// state directory ("capsule.bin"); the flash service writes only what the verified one brings.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capsule_signature.h"

namespace board {

class Machine;
class SpiFlash;
struct SmiContext;

class SecureUpdate {
 public:
  SecureUpdate(Machine& machine, SpiFlash& flash);
  ~SecureUpdate();
  SecureUpdate(const SecureUpdate&) = delete;
  SecureUpdate& operator=(const SecureUpdate&) = delete;
  void powerOn();
  void loadState();
  bool enabled = true;  // cleared when the board loses power

  // The ROM image of the capsule the last verification accepted, while the service holds that
  // capsule unchanged; nullptr otherwise.
  const uint8_t* verifiedImage() const;
  // The lowest version (major * 100 + minor) a capsule must carry.
  uint32_t floor() const { return std::max(lowestVersion_, raisedFloor_); }
  // The verified capsule is installed: the floor rises to the lowest version it declares.
  void installed();

  uint32_t chunksTaken() const { return chunks_; }
  uint8_t lastAnswer() const { return lastAnswer_; }

 private:
  void query(uint8_t* buffer);
  void chunk(uint8_t* request);
  void verify(uint8_t* request);
  uint8_t check(uint8_t mode, uint32_t kind, uint32_t size);
  uint8_t checkSignature();
  uint8_t checkVersion(const uint8_t* identity) const;
  void received(uint32_t offset, const uint8_t* data, uint32_t length);
  uint8_t* request(const SmiContext& context, uint32_t size);
  // Stores the complete capsule, or forgets the stored one.
  void keep(bool whole);
  void loadFloor();

  Machine& machine_;
  SpiFlash& flash_;
  // The capsule's bytes; `received_` of them arrived in order since the last chunk at offset 0.
  std::vector<uint8_t> capsule_;
  uint32_t received_ = 0;
  // Digest of each 64 KB block, valid while `blockFresh_` says its bytes have not changed: a
  // capsule loaded again hashes only the blocks that differ from the last one.
  std::vector<capsule_signing::Digest> blockDigests_;
  std::vector<bool> blockFresh_;
  capsule_signing::PublicKey trustedKey_{};
  // The last signature that verified, over which digest with which key: an update verifies the
  // capsule its check verified again, and the answer cannot have changed.
  struct Verified {
    capsule_signing::PublicKey key;
    capsule_signing::Digest digest;
    capsule_signing::Signature value;
    bool operator==(const Verified&) const = default;
  };
  std::optional<Verified> verified_;
  uint32_t lowestVersion_ = 0;  // major * 100 + minor
  uint32_t raisedFloor_ = 0;    // what installed capsules declared, kept in the state
  // The last verification accepted the capsule held now.
  bool verifiedNow_ = false;
  bool inOrder_ = false;
  bool keptInState_ = false;
  uint32_t chunks_ = 0;
  uint8_t lastAnswer_ = 0xFF;

  bool offered_ = true;            // secure.offered
  bool refuseSignature_ = false;   // secure.refuse_signature
  std::string publicKeyText_;      // secure.public_key
  std::string lowestVersionText_;  // secure.lowest_version
};

}  // namespace board

// Image layout and validation: the region table, the identity block of the current flash, the
// layout check, the capsule header and the firmware's secure-update service.
#include "tamarack/validation.h"

#include "board_identity.h"
#include "flash_layout.h"
#include "formats/capsule_header.h"
#include "formats/firmware_volume.h"
#include "formats/identity_scan.h"
#include "freestanding/bytes.h"
#include "identity_block.h"
#include "tamarack/platform.h"
#include "tamarack/state.h"

namespace {

constexpr uint32_t IDENTITY_SIZE = sizeof(board_identity::IDENTITY_BLOCK);
static_assert(ZUNA_CAPSULE_SIZE == formats::CAPSULE_SIZE && ZUNA_IMAGE_SIZE == formats::CAPSULE_ROM_SIZE,
              "the sizes the library's callers are told");
constexpr uint32_t CAPSULE_CHUNK = 0x10000;
using namespace firmware_smi;
constexpr uint8_t SMI_CHUNK = SMI_SECURE_CAPSULE_CHUNK, SMI_QUERY = SMI_SECURE_QUERY, SMI_VERIFY = SMI_SECURE_VERIFY;

bool secure_asked = false, secure_answer = false;

constexpr uint8_t MODE_2 = 2, MODE_4 = 4;
// Tested in order: the first row that matches the caller decides.
constexpr CALLER_RULE CALLER_RULES[] = {
    {0x0101, 0xFFFF, true, false, MODE_2, false},  {0x0200, 0xFFFF, true, false, MODE_2, false},
    {0x0300, 0xFFFF, true, false, MODE_4, false},  {0x0202, 0xFFFF, true, false, MODE_2, false},
    {0x2101, 0xFFFF, true, false, MODE_2, false},  {0x0100, 0xFF00, true, true, MODE_2, true},  // class 1
    {0x0000, 0x0000, false, false, MODE_2, false},                                              // any other caller
};

void raise_secure_smi(uint8_t value, const PHYS_BUFFER& request) {
  uint64_t physical = uint64_t(request.physical);
  raise_smi(value, uint32_t(physical), uint32_t(physical >> 32), 0);
}

}  // namespace

bool find_region(const char* name, REGION& region) {
  for (const auto& r : board_identity::FLASH_REGIONS)
    if (EqualText(r.name, name)) {
      region = {r.offset, r.size};
      return true;
    }
  return false;
}

STATUS read_identity_block(uint8_t out[157]) {
  PHYS_BUFFER window;
  if (!phys_map(window, FLASH_WINDOW_BASE, ZUNA_IMAGE_SIZE)) {
    phys_release(window);
    return fail(ZUNA_ERR_PLATFORM);
  }
  formats::IdentityPlace at = formats::FindIdentityBlock(window.bytes, ZUNA_IMAGE_SIZE);
  if (at.found()) CopyBytes(out, window.bytes + at.offset, IDENTITY_SIZE);
  phys_release(window);
  return at.found() ? OK : fail(ZUNA_ERR_IDENTITY);
}

bool check_flash_layout() {
  PHYS_BUFFER window;
  if (!phys_map(window, FLASH_WINDOW_BASE, ZUNA_IMAGE_SIZE)) return false;
  bool intact = true;
  // "FV_BB_AFTER_MEMORY" is checked on boards of the family that carry it; this board's table
  // has none, and a name the table lacks passes.
  static const char* const volumes[] = {"NVRAM", "FV_US_MAIN", "FV_MAIN", "FV_BB", "FV_BB_AFTER_MEMORY"};
  for (const char* name : volumes) {
    REGION r;
    if (find_region(name, r) && !formats::HasVolumeSignature(window.bytes + r.offset, r.size)) {
      intact = false;
      break;
    }
  }
  phys_release(window);
  return intact;
}

// The board checks set no message: the host sees what stood before the call.
STATUS board_checks(bool readBackOnly) {
  using board_identity::IDENTITY_BLOCK;
  uint8_t bytes[IDENTITY_SIZE];
  if (read_identity_block(bytes).failed()) return fail(ZUNA_ERR_IDENTITY);
  const IDENTITY_BLOCK& id = *reinterpret_cast<const IDENTITY_BLOCK*>(bytes);
  if (!readBackOnly && flag(FLAG_SKIP_BOARD_CHECK)) return OK;
  if (!EqualBytes(id.projectTag, board_identity::PROJECT_TAG, 5)) return fail(ZUNA_ERR_PROJECT_TAG);
  if (readBackOnly) return OK;
  // The texts compare with their terminators, and never past their fields.
  if (!EqualBytes(id.modelName, board_identity::MODEL_NAME, sizeof board_identity::MODEL_NAME))
    return fail(ZUNA_ERR_MODEL);
  if (!EqualBytes(id.customer, board_identity::CUSTOMER, sizeof board_identity::CUSTOMER))
    return fail(ZUNA_ERR_CUSTOMER);
  if (id.level > 1) return fail(ZUNA_ERR_LEVEL);
  if (flag(FLAG_SELECTED_REGIONS) && !flag(FLAG_SKIP_LAYOUT_CHECK) && !check_flash_layout())
    return fail(ZUNA_ERR_LAYOUT);
  return OK;
}

const CALLER_RULE& caller_rule() {
  uint16_t caller = uint16_t(ZUNA_caller_id);
  for (const CALLER_RULE& rule : CALLER_RULES)
    if ((caller & rule.mask) == rule.word) return rule;
  return CALLER_RULES[sizeof CALLER_RULES / sizeof CALLER_RULES[0] - 1];
}

bool secure_update_supported() {
  if (secure_asked) return secure_answer;
  uint8_t* q = secure_buffers.query.bytes;
  if (!q) return false;
  FillBytes(q, 0, 259);
  raise_secure_smi(SMI_QUERY, secure_buffers.query);
  secure_answer = q[SECURE_QUERY_PRESENT] != 0 && q[SECURE_QUERY_AVAILABLE] != 0;
  secure_asked = true;
  return secure_answer;
}

bool load_capsule(const uint8_t* capsule, uint32_t size) {
  uint8_t* request = secure_buffers.chunkRequest.bytes;
  for (uint32_t offset = 0; offset < size; offset += CAPSULE_CHUNK) {
    uint32_t length = size - offset < CAPSULE_CHUNK ? size - offset : CAPSULE_CHUNK;
    uint64_t data = uint64_t(secure_buffers.chunkData.physical);
    constexpr size_t at = offsetof(SECURE_CHUNK_REQUEST, dataAddress);
    WriteLe32(request + at, uint32_t(data));
    WriteLe32(request + at + 4, uint32_t(data >> 32));
    WriteLe32(request + offsetof(SECURE_CHUNK_REQUEST, offset), offset);
    WriteLe32(request + offsetof(SECURE_CHUNK_REQUEST, length), length);
    request[offsetof(SECURE_CHUNK_REQUEST, pending)] = 1;
    CopyBytes(secure_buffers.chunkData.bytes, capsule + offset, length);
    raise_secure_smi(SMI_CHUNK, secure_buffers.chunkRequest);
    if (request[offsetof(SECURE_CHUNK_REQUEST, pending)] != 0) return false;
  }
  return true;
}

bool verify_capsule(uint8_t mode, uint32_t size) {
  if (!secure_update_supported() || size == 0) return false;
  uint8_t* v = secure_buffers.verifyRequest.bytes;
  FillBytes(v, 0, sizeof(SECURE_VERIFY_REQUEST));
  v[offsetof(SECURE_VERIFY_REQUEST, mode)] = mode;
  WriteLe32(v + offsetof(SECURE_VERIFY_REQUEST, kind), VERIFY_KIND_CAPSULE);
  WriteLe32(v + offsetof(SECURE_VERIFY_REQUEST, capsuleSize), size);
  raise_secure_smi(SMI_VERIFY, secure_buffers.verifyRequest);
  return v[offsetof(SECURE_VERIFY_REQUEST, answer)] == VERIFY_ACCEPTED;
}

STATUS check_image(uint8_t*& image) {
  if (!secure_update_supported()) return fail(ZUNA_ERR_SECURE_UPDATE, messages::INTEGRITY);
  // The host passes a whole capsule; the ROM image must lie inside it.
  formats::CapsuleHeaderView header;
  formats::CapsuleProblem problem = formats::ReadCapsuleHeader(image, formats::CAPSULE_SIZE, header);
  if (problem == formats::CapsuleProblem::GUID || problem == formats::CapsuleProblem::HEADER_SIZE)
    return fail(ZUNA_ERR_NOT_CAPSULE, messages::NOT_CAPSULE);
  constexpr STATUS notLoaded = fail(ZUNA_ERR_CAPSULE_LOAD, messages::CAPSULE_LOAD);
  if (problem != formats::CapsuleProblem::NONE) return notLoaded;
  bool validation = validating();
  if (validation && !load_capsule(image, formats::CAPSULE_SIZE)) return notLoaded;
  // Which verification runs: by the flags, then by the caller.
  const CALLER_RULE& rule = caller_rule();
  bool mode4 = flag(FLAG_VERIFY_MODE_4);
  bool verify = mode4 || (validation ? rule.validationVerifies : true);
  uint8_t mode = mode4 ? MODE_4 : validation ? MODE_2 : rule.updateMode;
  if (verify && !verify_capsule(mode, formats::CAPSULE_SIZE))
    return fail(ZUNA_ERR_SECURE_UPDATE, messages::VERIFICATION);
  image += header.fields.romImageOffset;
  return OK;
}

void tamarack_forget_secure_answer() { secure_asked = secure_answer = false; }

// The library's state between calls.
#include "tamarack/state.h"

#include "formats/capsule_header.h"
#include "freestanding/bytes.h"
#include "tamarack/digest.h"

TAMARACK_STATE tamarack_state;

void put_in_force(uint32_t flags, uintptr_t callback) {
  // A caller id of 0 clears every flag; the callback is kept regardless.
  tamarack_state.flags = ZUNA_caller_id ? flags : 0;
  tamarack_state.callback = callback;
}

void remember_validation(const uint8_t* capsule) {
  // No length is passed, so the buffer must hold CAPSULE_SIZE bytes.
  sha256(capsule, formats::CAPSULE_SIZE, tamarack_state.validatedDigest);
  tamarack_state.validated = true;
}

bool validated(const uint8_t* capsule) {
  if (!tamarack_state.validated) return false;
  uint8_t digest[32];
  // Hashed afresh on each call, so a buffer altered since validation no longer matches.
  sha256(capsule, formats::CAPSULE_SIZE, digest);
  return EqualBytes(digest, tamarack_state.validatedDigest, sizeof digest);
}

void set_message(const char* text) {
  uint32_t i = 0;
  // Keeps at most 127 characters, leaving room for the terminator.
  for (; i + 1 < sizeof ZUNA_message && text[i]; ++i) ZUNA_message[i] = text[i];
  ZUNA_message[i] = 0;
}

void tamarack_forget_state() { tamarack_state = {}; }

#pragma once
// What the library keeps between calls: the flags word and callback of the last check or
// update, and the capsule that the last successful validation pass accepted.
#include <stdint.h>

#include "tamarack/tamarack.h"

struct TAMARACK_STATE {
  uint32_t flags;     /* flags word in force */
  uintptr_t callback; /* host progress callback value, 0 for none */
  bool validated;     /* a validation pass succeeded, over a capsule of this digest: */
  uint8_t validatedDigest[32];
};
extern TAMARACK_STATE tamarack_state;

/* The flags word and callback of a check or update: the host's flags unless the caller is 0. */
void put_in_force(uint32_t flags, uintptr_t callback);
inline bool validating() { return (tamarack_state.flags & FLAG_VALIDATE_ONLY) != 0; }
inline bool flag(uint32_t mask) { return (tamarack_state.flags & mask) != 0; }

/* The capsule buffer as the last successful validation pass left it: only an update of the same
 * bytes may write the flash. */
void remember_validation(const uint8_t* capsule);
[[nodiscard]] bool validated(const uint8_t* capsule);

void set_message(const char* text);
void tamarack_fill_board_texts(); /* the board's texts in the data exports */
void tamarack_forget_state();     /* tests: a new process */

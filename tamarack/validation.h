#pragma once
// Image layout and validation: the region table, the identity block of the current flash, the
// callers the library serves, the capsule header and the firmware's secure-update service.
#include <stdint.h>

#include "tamarack/status.h"

struct REGION {
  uint32_t offset;
  uint32_t size;
};
[[nodiscard]] bool find_region(const char* name, REGION& region);
[[nodiscard]] STATUS read_identity_block(uint8_t out[157]);
[[nodiscard]] bool check_flash_layout();
[[nodiscard]] STATUS board_checks(bool readBackOnly);

/* What the library does for a caller identifier (the low word of ZUNA_caller_id). */
struct CALLER_RULE {
  uint16_t word, mask;     /* the callers whose low word, masked, equals `word` */
  bool checkAccepts;       /* ZUNA_check_bios_image serves it */
  bool validationVerifies; /* the validation pass runs the firmware's verification */
  uint8_t updateMode;      /* verification mode of the update pass */
  bool writes;             /* the update pass writes the flash */
};
const CALLER_RULE& caller_rule();

[[nodiscard]] bool secure_update_supported();
[[nodiscard]] bool load_capsule(const uint8_t* capsule, uint32_t size);
[[nodiscard]] bool verify_capsule(uint8_t mode, uint32_t size);
/* The capsule checks; on success `image` has moved to the ROM image inside the capsule. */
[[nodiscard]] STATUS check_image(uint8_t*& image);
void tamarack_forget_secure_answer(); /* tests: a new board */

#pragma once
// One result channel: a code and the text the host reads in ZUNA_message after the call. Only
// the entry points put the text into the message buffer.
#include <stdint.h>

#include "tamarack/tamarack.h"

struct [[nodiscard]] STATUS {
  uint32_t code;
  const char* message; /* null: the buffer keeps what it holds */
  constexpr bool failed() const { return code != ZUNA_OK; }
};

constexpr STATUS OK = {ZUNA_OK, nullptr};
constexpr STATUS done(const char* message) { return {ZUNA_OK, message}; }
constexpr STATUS fail(uint32_t code, const char* message = nullptr) { return {code, message}; }
/* A failure that brought no text of its own shows `message`. */
constexpr STATUS or_message(STATUS status, const char* message) {
  return status.failed() && !status.message ? STATUS{status.code, message} : status;
}

/* Return the status of `expression` from the calling function when it failed. */
#define TRY(expression)                           \
  do {                                            \
    STATUS try_status_ = (expression);            \
    if (try_status_.failed()) return try_status_; \
  } while (0)

/* A sequence that runs to its end whatever fails on the way, and reports its first failure. */
struct OUTCOME {
  STATUS first = OK;
  void note(STATUS status) {
    if (status.failed() && !first.failed()) first = status;
  }
};

/* The message texts, exactly as the host shows them. */
namespace messages {
constexpr const char VALIDATED[] = "Image validation sucessfully completed. ";
constexpr const char READ_BACK_SIZE[] = "Incorrect bios size in DMI.";
constexpr const char READ_BACK_DONE[] = "Image read successfully completed.";
constexpr const char DRIVER[] = "Driver shell error.";
constexpr const char INTEGRITY[] = "Image integrity check failed.";
constexpr const char NOT_CAPSULE[] = "The file format is not correct. Ensure that the filename extension is .CAP.";
constexpr const char CAPSULE_LOAD[] = "Failed to securely load BIOS.";
constexpr const char VERIFICATION[] = "Security verification failed.";
constexpr const char OUTDATED[] = "Image outdated. "; /* while the write sequence runs */
constexpr const char NOT_VALIDATED[] = "The image is not the one validated. Check it again before the update.";
constexpr const char FLASH_WRITE[] = "The flash could not be written. Do not restart; run the update again.";
constexpr const char UPDATED[] = "BIOS update successfully completed. ";
constexpr const char ME_VERSION[] = "Get current ME version successfully.";
// The full warning is longer than the message buffer hosts read; this wording fits it.
constexpr const char ME_WARNING[] =
    "Please back up your Bitlocker recovery key and suspend Bitlocker encryption before updating your BIOS or ME "
    "firmware.";
static_assert(sizeof ME_WARNING <= 128 && sizeof NOT_VALIDATED <= 128, "the message buffer holds 128 bytes");
}  // namespace messages

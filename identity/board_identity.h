#pragma once
// This board's identity as its firmware carries it and as the update library compares it: one
// definition for the ROM image builder and the library. Plain constants only, so that a
// freestanding build can include it.
#include <stdint.h>

namespace board_identity {

// Firmware form of the model name: words joined by hyphens, at most 19 characters.
constexpr const char MODEL_NAME[] = "KESTREL-K7-PRO";
// Display form of the same name: words separated by spaces.
constexpr const char MODEL_STRING[] = "KESTREL K7 PRO";
constexpr const char CUSTOMER[] = "VEXA";
// Five characters, stored without a terminator.
constexpr const char PROJECT_TAG[] = "KS7P1";
constexpr uint32_t HARDWARE_COMPATIBLE_VERSION = 1;
constexpr uint32_t FLASH_SIZE = 0x1000000;

// The firmware this build knows as current, and the next one, as two-digit texts and a
// month/day/year date.
struct FirmwareVersion {
  const char* major;
  const char* minor;
  const char* date;
};
constexpr FirmwareVersion CURRENT_FIRMWARE = {"01", "04", "11/02/2026"};
constexpr FirmwareVersion NEWER_FIRMWARE = {"01", "05", "12/14/2026"};

static_assert(sizeof(MODEL_NAME) <= 20 && sizeof(MODEL_STRING) <= 20, "model names fill char[20]");
static_assert(sizeof(CUSTOMER) <= 8, "customer fills char[8]");
static_assert(sizeof(PROJECT_TAG) == 6, "the project tag is five characters");

}  // namespace board_identity

#pragma once
// Byte and text helpers: the library carries no run-time library.
#include <stdint.h>

void copy_bytes(void* to, const void* from, uint32_t length);
void fill_bytes(void* to, uint8_t value, uint32_t length);
[[nodiscard]] bool equal_bytes(const void* a, const void* b, uint32_t length);
[[nodiscard]] bool equal_text(const char* a, const char* b); /* terminators included */
[[nodiscard]] uint32_t read32(const uint8_t* at);
[[nodiscard]] uint16_t read16(const uint8_t* at);
void write32(uint8_t* at, uint32_t value);
/* Offset of the first `pattern` in `data`, or -1. */
[[nodiscard]] int64_t find_bytes(const uint8_t* data, uint32_t length, const void* pattern, uint32_t patternLength);
/* SHA-256 of `length` bytes. */
void sha256(const uint8_t* data, uint32_t length, uint8_t digest[32]);

#pragma once
#include <stdint.h>

/* SHA-256 of `length` bytes. */
void sha256(const uint8_t* data, uint32_t length, uint8_t digest[32]);

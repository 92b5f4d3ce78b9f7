#pragma once
// The fuzzer's bytes read front to back as fields; past the end every field reads zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct FuzzInput {
  const uint8_t* data;
  size_t size;

  template <class T>
  T take() {
    T value{};
    size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
  // Up to `n` bytes as a buffer of exactly that many, so that a read past them is caught.
  std::vector<uint8_t> bytes(size_t n) {
    if (n > size) n = size;
    std::vector<uint8_t> out(data, data + n);
    data += n;
    size -= n;
    return out;
  }
  std::vector<uint8_t> rest() { return bytes(size); }
};

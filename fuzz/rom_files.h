#pragma once
// The ROM images and capsules the native64 build leaves in out/rom, read once, and patches of
// the input laid over a copy of one.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.h"

inline const std::vector<uint8_t>& RomFile(const std::string& name) {
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const auto& [n, bytes] : files)
    if (n == name) return bytes;
  std::ifstream in(std::string(FUZZ_ROM_DIR) + "/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) std::abort();  // the native64 build makes the images
  files.emplace_back(name, std::move(bytes));
  return files.back().second;
}

// Until the input ends: an offset (taken modulo the size), a length and that many bytes.
inline void ApplyPatches(FuzzInput& in, uint8_t* bytes, size_t size) {
  while (in.size) {
    size_t offset = in.take<uint32_t>() % size;
    std::vector<uint8_t> patch = in.bytes(in.take<uint16_t>());
    size_t n = std::min(patch.size(), size - offset);
    std::copy(patch.begin(), patch.begin() + n, bytes + offset);
  }
}

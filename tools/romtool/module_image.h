#pragma once
// Boot-time modules given as input files: a 32-bit PE image, laid out as it runs and rebased to
// the address it is placed at, or a flat binary taken as it is (its first byte is its entry).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace romtool {

struct Module {
  std::vector<uint8_t> bytes;  // as it sits in the flash
  uint32_t entry = 0;          // offset of the entry point in `bytes`
  bool relocatable = false;    // a PE image that rebase() can move
};

// Reads a module file: a PE32 image is laid out by its sections at their addresses.
[[nodiscard]] bool LoadModule(std::span<const uint8_t> file, Module& out, std::string& error);

// Applies the image's base relocations for running at `base` and records the base in its
// header; a flat binary is left unchanged.
[[nodiscard]] bool PlaceModule(const Module& module, uint32_t base, std::vector<uint8_t>& placed, std::string& error);

}  // namespace romtool

#pragma once
// The ROM images and capsules the rom preset leaves in out/rom, read once, and patches of
// the input laid over a copy of one or over the board's flash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "flash_layout.h"
#include "fuzz_input.h"

// The reference stays valid for the process: a deque keeps its elements where they are.
inline const std::vector<uint8_t>& RomFile(const std::string& name) {
  static std::deque<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const auto& [n, bytes] : files)
    if (n == name) return bytes;
  std::ifstream in(std::string(FUZZ_ROM_DIR) + "/" + name, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  if (bytes.empty() || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
    std::abort();  // the rom preset makes the images
  files.emplace_back(name, std::move(bytes));
  return files.back().second;
}

// Places in the image where a patch lands at a small offset from: each region's start, the
// NVRAM record block, the last 64 KB (reset vector and boot-block pointers).
inline const std::vector<uint32_t>& ImageAnchors() {
  static const std::vector<uint32_t> anchors = [] {
    std::vector<uint32_t> out;
    for (const auto& r : board_identity::FLASH_REGIONS) out.push_back(r.offset);
    out.push_back(board_identity::NVRAM_RECORD_BLOCK);
    out.push_back(0xFF0000);
    return out;
  }();
  return anchors;
}

// Patches until the input ends or `limit` were taken: where (an anchor and an offset from it, an
// offset from the file's start, or anywhere), a length and that many bytes. `imageAt` is where
// the image starts in the file; `apply(offset, bytes)` gets each patch cut to the file's `size`.
template <class Apply>
void ForEachPatch(FuzzInput& in, size_t size, uint32_t imageAt, size_t limit, Apply apply) {
  const std::vector<uint32_t>& anchors = ImageAnchors();
  for (size_t n = 0; in.size && n < limit; ++n) {
    size_t pick = in.take<uint8_t>() % (anchors.size() + 2);
    size_t offset;
    if (pick < anchors.size())
      offset = imageAt + anchors[pick] + in.take<uint16_t>();
    else if (pick == anchors.size())
      offset = in.take<uint16_t>();
    else
      offset = in.take<uint32_t>();
    offset %= size;
    std::vector<uint8_t> patch = in.bytes(in.take<uint16_t>());
    patch.resize(std::min(patch.size(), size - offset));
    apply(offset, patch);
  }
}

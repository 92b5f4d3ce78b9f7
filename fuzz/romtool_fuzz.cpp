// `romtool inspect` over arbitrary files: the image or capsule read back and reported as text.
// Input: what the file is (the bytes that follow as they stand, or the current image or the
// newer capsule with the patches that follow laid over it), then those bytes. The patched files
// are one working copy of each, put back after each input where the patches landed: copying
// 16 MB per input cost more than the report.
#include <cstdlib>
#include <span>
#include <utility>

#include "fuzz_input.h"
#include "rom_files.h"
#include "rom_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint8_t kind = in.take<uint8_t>() % 3;
  if (kind == 0) {
    std::vector<uint8_t> file = in.rest();
    if (romtool::Inspect(std::span<const uint8_t>(file.data(), file.size())).empty()) std::abort();
    return 0;
  }
  const std::vector<uint8_t>& original = RomFile(kind == 1 ? "board.rom" : "board-newer.cap");
  static std::vector<uint8_t> copies[3];
  std::vector<uint8_t>& file = copies[kind];
  if (file.empty()) file = original;
  std::vector<std::pair<size_t, size_t>> patched;
  ForEachPatch(in, file.size(), kind == 1 ? 0 : 0x1000, SIZE_MAX,
               [&](size_t offset, const std::vector<uint8_t>& patch) {
                 std::copy(patch.begin(), patch.end(), file.begin() + offset);
                 patched.emplace_back(offset, patch.size());
               });
  std::string report = romtool::Inspect(std::span<const uint8_t>(file.data(), file.size()));
  for (const auto& [offset, length] : patched) std::copy_n(original.begin() + offset, length, file.begin() + offset);
  if (report.empty()) std::abort();
  return 0;
}

// `romtool inspect` over arbitrary files: the image or capsule read back and reported as text.
// Input: what the file is (the bytes that follow as they stand, or the current image or the
// newer capsule with the patches that follow laid over it), then those bytes.
#include <cstdlib>
#include <span>

#include "fuzz_input.h"
#include "rom_files.h"
#include "rom_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint8_t kind = in.take<uint8_t>() % 3;
  std::vector<uint8_t> file;
  if (kind == 0) {
    file = in.rest();
  } else {
    file = RomFile(kind == 1 ? "board.rom" : "board-newer.cap");
    ApplyPatches(in, file.data(), file.size(), kind == 1 ? 0 : 0x1000);
  }
  std::string report = romtool::inspect(std::span<const uint8_t>(file.data(), file.size()));
  if (report.empty()) std::abort();
  return 0;
}

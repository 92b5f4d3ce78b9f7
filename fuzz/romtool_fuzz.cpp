// `romtool inspect` over arbitrary files: the image or capsule read back and reported as text.
#include <cstdlib>
#include <span>

#include "fuzz_input.h"
#include "rom_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::vector<uint8_t> file = in.rest();
  std::string report = romtool::inspect(std::span<const uint8_t>(file.data(), file.size()));
  if (report.empty()) std::abort();
  return 0;
}

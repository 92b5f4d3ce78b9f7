// romtool's module loader: a boot-time module file (a 32-bit PE image, or anything else taken as
// a flat binary) read, laid out by its sections and rebased to an address in the flash. Input:
// the base to place it at, then the file.
#include <cstdlib>

#include "fuzz_input.h"
#include "module_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint32_t base = in.take<uint32_t>();
  std::vector<uint8_t> file = in.rest();
  romtool::Module module;
  std::string error;
  if (!romtool::LoadModule(file, module, error)) {
    if (error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  if (module.entry > module.bytes.size()) std::abort();
  std::vector<uint8_t> placed;
  if (romtool::PlaceModule(module, base, placed, error) && placed.size() != module.bytes.size()) std::abort();
  return 0;
}

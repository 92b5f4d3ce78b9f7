// The region compare and verify helpers over arbitrary region bytes: the part of a volume's
// first block its verification skips, and the board-data block carried from the current flash.
#include <cstdlib>

#include "fuzz_input.h"
#include "tamarack/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::vector<uint8_t> region = in.rest();
  uint32_t length = uint32_t(region.size());

  if (verify_prefix(region.data(), length) > length) std::abort();
  uint32_t bsaLength = 0, bsaData = 0;
  if (find_bsa(region.data(), length, bsaLength, bsaData) && uint64_t(bsaData) + bsaLength > length) std::abort();
  return 0;
}

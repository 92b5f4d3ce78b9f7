// The NVRAM record merge over arbitrary record blocks. Input: the length of the new image's
// part, then the new image's block and the current flash's block, each padded with erased bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "flash_layout.h"
#include "fuzz_input.h"
#include "tamarack/internal.h"

using board_identity::NVRAM_RECORD_BLOCK_SIZE;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  size_t split = in.take<uint16_t>() % (NVRAM_RECORD_BLOCK_SIZE + 1);
  std::vector<uint8_t> block(NVRAM_RECORD_BLOCK_SIZE, 0xFF), current(NVRAM_RECORD_BLOCK_SIZE, 0xFF);
  std::vector<uint8_t> fresh = in.bytes(split), now = in.bytes(NVRAM_RECORD_BLOCK_SIZE);
  std::copy(fresh.begin(), fresh.end(), block.begin());
  std::copy(now.begin(), now.end(), current.begin());

  NVRAM_RECORD sicf{};
  if (!find_sicf_record(block.data(), sicf)) return 0;
  if (uint64_t(sicf.at) + sicf.size > NVRAM_RECORD_BLOCK_SIZE) std::abort();
  std::vector<uint8_t> record(block.begin() + sicf.at, block.begin() + sicf.at + sicf.size);
  std::vector<uint8_t> scratch(NVRAM_RECORD_BLOCK_SIZE);
  merge_nvram_records(block.data(), current.data(), sicf, scratch.data());
  // The new image's SICF record survives the merge, whole, as the block's last record.
  NVRAM_RECORD merged{};
  if (!find_sicf_record(block.data(), merged) || merged.size != record.size() ||
      std::memcmp(block.data() + merged.at, record.data(), record.size()) != 0)
    std::abort();
  return 0;
}

// The capsule and image checks and the update that follows them, over a capsule changed at
// arbitrary places: a board whose flash holds the current firmware takes the newer capsule with
// the input's patches. Input: caller identifier, flags word, whether to write (else only check),
// then patches of offset, length and bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "acpi/acpi_locator.h"
#include "board/board.h"
#include "fuzz_input.h"
#include "halvek_board.h"
#include "tamarack/internal.h"

namespace {

std::vector<uint8_t> Read(const char* name) {
  std::ifstream in(std::string(FUZZ_ROM_DIR) + "/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) std::abort();  // the native64 build makes the images
  return bytes;
}

const std::vector<uint8_t>& Capsule() {
  static const std::vector<uint8_t> capsule = Read("board-newer.cap");
  return capsule;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint16_t caller = in.take<uint16_t>();
  uint32_t flags = in.take<uint32_t>();
  bool write = in.take<uint8_t>() & 1;
  // The capsule buffer is exactly as large as a capsule: what the library reads past it is caught.
  std::unique_ptr<uint8_t[]> image(new uint8_t[ZUNA_CAPSULE_SIZE]);
  std::memcpy(image.get(), Capsule().data(), ZUNA_CAPSULE_SIZE);
  while (in.size) {
    uint32_t offset = in.take<uint32_t>() % ZUNA_CAPSULE_SIZE;
    std::vector<uint8_t> patch = in.bytes(in.take<uint16_t>());
    size_t n = std::min<size_t>(patch.size(), ZUNA_CAPSULE_SIZE - offset);
    std::copy(patch.begin(), patch.begin() + n, image.get() + offset);
  }

  board::Board b({.settings = {"flash.rom_image=" FUZZ_ROM_DIR "/board.rom"}});
  halvek::attach(b);
  AcpiLocatorForget();
  tamarack_forget_platform();
  tamarack_forget_secure_answer();
  ZUNA_caller_id = caller;
  ZUNA_block_count = 0;
  if (write)
    ZUNA_update_bios_firmware(image.get(), 0, flags);
  else
    ZUNA_check_bios_image(image.get(), 0, flags);
  tamarack_forget_platform();
  if (b.machine().openMappings() != 0) std::abort();
  halvek::detach();
  return 0;
}

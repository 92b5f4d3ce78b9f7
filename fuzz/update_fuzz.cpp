// The capsule and image checks and the update that follows them, over a capsule and a flash
// changed at arbitrary places: a board whose flash holds the current firmware, with the input's
// first patches, takes the newer capsule with the rest. Input: caller identifier, flags word,
// whether to write (else only check), how many patches go to the flash, then the patches.
#include <cstdlib>
#include <memory>

#include "acpi/acpi_locator.h"
#include "board/board.h"
#include "fuzz_input.h"
#include "halvek_board.h"
#include "rom_files.h"
#include "tamarack/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  uint16_t caller = in.take<uint16_t>();
  uint32_t flags = in.take<uint32_t>();
  bool write = in.take<uint8_t>() & 1;
  size_t flashPatches = in.take<uint8_t>() % 4;

  board::Board b({.settings = {"flash.rom_image=" FUZZ_ROM_DIR "/board.rom"}});
  // Each sector a patch touches is erased and programmed again with the patched contents.
  ForEachPatch(in, board::FLASH_SIZE, 0, flashPatches, [&](size_t offset, const std::vector<uint8_t>& patch) {
    if (patch.empty()) return;
    board::SpiFlash& flash = b.flash();
    constexpr size_t SECTOR = board::FLASH_SECTOR_SIZE;
    size_t first = offset & ~(SECTOR - 1), end = (offset + patch.size() + SECTOR - 1) & ~(SECTOR - 1);
    std::vector<uint8_t> sectors(flash.contents() + first, flash.contents() + end);
    std::copy(patch.begin(), patch.end(), sectors.begin() + ptrdiff_t(offset - first));
    if (!flash.erase(uint32_t(first), uint32_t(sectors.size())) ||
        !flash.program(uint32_t(first), sectors.data(), uint32_t(sectors.size())))
      std::abort();
  });
  // The capsule buffer is exactly as large as a capsule: what the library reads past it is caught.
  std::unique_ptr<uint8_t[]> image(new uint8_t[ZUNA_CAPSULE_SIZE]);
  const std::vector<uint8_t>& capsule = RomFile("board-newer.cap");
  std::copy(capsule.begin(), capsule.begin() + ZUNA_CAPSULE_SIZE, image.get());
  ApplyPatches(in, image.get(), ZUNA_CAPSULE_SIZE, 0x1000);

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

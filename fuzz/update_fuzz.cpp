// The capsule and image checks and the update that follows them, over a capsule and a flash
// changed at arbitrary places: a board whose flash holds the current firmware, with the input's
// first patches, takes the newer capsule with the rest, in the input's scenario. Input: the
// scenario, caller identifier, flags word, whether to write after the check, how many patches
// go to the flash, then the patches.
#include <cstdlib>
#include <memory>

#include "acpi/acpi_locator.h"
#include "board/board.h"
#include "fuzz_input.h"
#include "halvek_board.h"
#include "rom_files.h"
#include "scenario.h"
#include "tamarack/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  std::vector<std::string> settings =
      Scenario(in, {"secure.offered=false", "secure.refuse_signature=true", "acpi.publish_kpfb=false",
                    "host.firmware_table_service=absent", "flash.fail_erase_nth=2,40", "flash.fail_write_nth=3,50",
                    "flash.bad_blocks=0x564000,0x690000", "pm.gbl_en=false"});
  settings.push_back("flash.rom_image=" FUZZ_ROM_DIR "/board.rom");
  uint16_t caller = in.take<uint16_t>();
  uint32_t flags = in.take<uint32_t>();
  bool write = in.take<uint8_t>() & 1;
  size_t flashPatches = in.take<uint8_t>() % 4;

  board::Board b({.settings = settings});
  // Each sector a patch touches is erased and programmed again with the patched contents.
  ForEachPatch(in, board::FLASH_SIZE, 0, flashPatches, [&](size_t offset, const std::vector<uint8_t>& patch) {
    if (patch.empty()) return;
    board::SpiFlash& flash = b.flash();
    constexpr size_t SECTOR = board::FLASH_SECTOR_SIZE;
    size_t first = offset & ~(SECTOR - 1), end = (offset + patch.size() + SECTOR - 1) & ~(SECTOR - 1);
    std::vector<uint8_t> sectors(flash.contents() + first, flash.contents() + end);
    std::copy(patch.begin(), patch.end(), sectors.begin() + ptrdiff_t(offset - first));
    // The scenario's refused operations count these too: a refused patch is left out.
    if (flash.erase(uint32_t(first), uint32_t(sectors.size())))
      (void)flash.program(uint32_t(first), sectors.data(), uint32_t(sectors.size()));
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
  // An update writes only what a check of the same bytes accepted, as a host does it.
  if (ZUNA_check_bios_image(image.get(), 0, flags) == 0 && write) ZUNA_update_bios_firmware(image.get(), 0, flags);
  tamarack_forget_platform();
  if (b.machine().openMappings() != 0) std::abort();
  halvek::detach();
  return 0;
}

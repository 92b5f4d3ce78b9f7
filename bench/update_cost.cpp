// What an update costs the flash part: for pairs of images (identical, one region changed,
// scattered 4 KB blocks changed, everything changed) it installs the second over the first
// through the library and prints the flash requests, erased sectors, programmed pages and the
// modelled flash time, next to the least an update could do (only the differing 4 KB blocks
// erased and programmed).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/firmware/smi_services.h"
#include "halvek_board.h"
#include "tamarack/internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Figures {
  uint64_t requests = 0, sectors = 0, pages = 0, busyUs = 0;
};

// The least an update could do: erase and program only the 4 KB blocks that differ.
Figures minimum(const Bytes& from, const Bytes& to) {
  Figures f;
  for (uint32_t at = 0x500000; at < board::FLASH_SIZE; at += board::FLASH_SECTOR_SIZE) {
    if (!std::memcmp(from.data() + at, to.data() + at, board::FLASH_SECTOR_SIZE)) continue;
    f.requests += 2;
    f.sectors += 1;
    f.pages += board::FLASH_SECTOR_SIZE / board::FLASH_PAGE_SIZE;
  }
  f.busyUs = f.sectors * board::FLASH_SECTOR_ERASE_US + f.pages * board::FLASH_PAGE_PROGRAM_US;
  return f;
}

Figures install(const Bytes& from, Bytes capsule, const std::string& scratch) {
  std::ofstream(scratch, std::ios::binary).write(reinterpret_cast<const char*>(from.data()), from.size());
  board::Board b({.settings = {"flash.rom_image=" + scratch}});
  halvek::attach(b);
  tamarack_forget_platform();
  tamarack_forget_secure_answer();
  ZUNA_caller_id = 0x0100;
  size_t mark = b.machine().log().mark();
  Figures f;
  if (ZUNA_check_bios_image(capsule.data(), 0, 0) || ZUNA_update_bios_firmware(capsule.data(), 0, 0)) {
    std::fprintf(stderr, "update failed: %s\n", ZUNA_message);
    return {};
  }
  for (const auto& a : b.machine().log().of(board::AccessKind::Smi, mark))
    f.requests += a.value >= board::SMI_FLASH_BEGIN && a.value <= board::SMI_FLASH_END;
  f.sectors = b.flash().counters().sectorsErased;
  f.pages = b.flash().counters().pagesProgrammed;
  f.busyUs = b.flash().counters().busyUs;
  tamarack_forget_platform();
  halvek::detach();
  return f;
}

double ratio(uint64_t a, uint64_t b) { return b ? double(a) / double(b) : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  std::string roms = argc > 1 ? argv[1] : "out/rom";
  Bytes capsule = readFile(roms + "/board-newer.cap"), newer = readFile(roms + "/board-newer.rom");
  if (capsule.size() != 0x1001000 || newer.size() != board::FLASH_SIZE) {
    std::fprintf(stderr, "usage: update_cost_bench [ROM_DIR]   (needs board-newer.cap and .rom, from make)\n");
    return 2;
  }
  // Each pair: the flash before, and the newer image as the capsule carries it.
  struct Pair {
    const char* name;
    Bytes before;
  };
  std::vector<Pair> pairs;
  pairs.push_back({"identical", newer});
  Bytes one = newer;
  for (uint32_t i = 0x6D1000; i < 0x6D1000 + 0x10000; ++i) one[i] ^= 0x5A;  // a stretch of FV_MAIN
  pairs.push_back({"one region changed", one});
  Bytes scattered = newer;
  for (uint32_t at = 0x500000 + 0x1000; at < board::FLASH_SIZE; at += 0x61000) scattered[at + 100] ^= 0xFF;
  pairs.push_back({"scattered 4 KB blocks", scattered});
  // Every block differs, except where the identity block and its marker GUID lie: the board
  // checks need them.
  Bytes all = newer;
  int64_t identity = find_identity_block(newer.data(), board::FLASH_SIZE);
  for (uint32_t at = 0x500000; at < board::FLASH_SIZE; at += board::FLASH_SECTOR_SIZE) {
    bool holdsIdentity = identity >= 0 && at <= identity + 157 && at + board::FLASH_SECTOR_SIZE > identity - 64;
    if (!holdsIdentity) all[at + 2000] ^= 0xFF;
  }
  pairs.push_back({"all changed", all});

  std::string scratch = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/update_cost.rom";
  std::printf("%-24s %10s %9s %9s %11s | %9s %9s %11s | %7s %7s\n", "pair", "requests", "sectors", "pages", "flash ms",
              "min sect", "min pages", "min ms", "x time", "x sect");
  for (const Pair& p : pairs) {
    Figures got = install(p.before, capsule, scratch), least = minimum(p.before, newer);
    std::printf("%-24s %10" PRIu64 " %9" PRIu64 " %9" PRIu64 " %11.1f | %9" PRIu64 " %9" PRIu64
                " %11.1f | %7.2f %7.2f\n",
                p.name, got.requests, got.sectors, got.pages, got.busyUs / 1000.0, least.sectors, least.pages,
                least.busyUs / 1000.0, ratio(got.busyUs, least.busyUs), ratio(got.sectors, least.sectors));
  }
  std::remove(scratch.c_str());
  return 0;
}

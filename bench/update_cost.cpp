// What an update costs the flash part: for pairs of images (identical, one region changed,
// scattered 4 KB blocks changed, everything changed) it installs the second over the first
// through the library and prints the flash requests, erased sectors, programmed pages and the
// modelled flash time, next to the least an update could do (only the differing 4 KB blocks
// erased and programmed), and next to a general-purpose flash programmer writing the same pair
// onto an emulated 128 Mbit part (its dummy programmer), counted from the SPI commands it sends
// and costed with the board's own model.
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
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
  uint32_t spiClockMhz = 0;
};

bool writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out.flush());
}

// For sh: the scratch directory comes from TMPDIR.
std::string quoted(const std::string& path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The emulated part: a Winbond 128 Mbit chip with 4 KB sector erase and 256-byte page program,
// like the board's. At -VVV the dummy programmer prints every SPI command it is sent, one a line:
// "dummy_spi_send_command: writing N bytes: 0xOP ... reading M bytes: ...".
constexpr const char* kFlashromChip = "W25Q128.V";
constexpr const char* kFlashromEmulate = "W25Q128FV";

// Writes `to` over `from` with the programmer, counting its erases, page programs and reads and
// charging them as the board's part would. False (with `error` set) when it could not run, failed,
// or left the chip not holding `to`.
bool flashromCost(const Bytes& from, const Bytes& to, const std::string& dir, uint32_t spiClockMhz, Figures& f,
                  std::string& error) {
  std::string chip = dir + "/chip.bin", image = dir + "/new.bin";
  if (!writeFile(chip, from) || !writeFile(image, to)) {
    error = "cannot write the images to " + dir;
    return false;
  }
  std::string command = std::string("flashrom -p dummy:emulate=") + kFlashromEmulate + ",image=" + quoted(chip) +
                        " -c " + kFlashromChip + " -w " + quoted(image) + " -VVV 2>&1";
  FILE* out = popen(command.c_str(), "r");
  if (!out) {
    error = "cannot start flashrom";
    return false;
  }
  f = {};
  std::string last;  // the last short line, which says why when it fails
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, out)) > 0) {
    const char* at = std::strstr(line, "dummy_spi_send_command: writing ");
    if (!at) {
      if (length < 200) last.assign(line, size_t(length) - (line[length - 1] == '\n'));
      continue;
    }
    unsigned opcode = 0;
    if (std::sscanf(at, "dummy_spi_send_command: writing %*u bytes: 0x%x", &opcode) != 1) continue;
    f.requests += 1;
    switch (opcode) {
      case 0x20:  // 4 KB sector erase
        f.sectors += 1;
        break;
      case 0x52:  // 32 KB block erase
        f.sectors += 8;
        break;
      case 0xD8:  // 64 KB block erase
        f.sectors += 16;
        break;
      case 0x60:
      case 0xC7:  // chip erase
        f.sectors += board::FLASH_SIZE / board::FLASH_SECTOR_SIZE;
        break;
      case 0x02:  // page program, never across a page
        f.pages += 1;
        break;
      case 0x03:
      case 0x0B: {  // read, fast read
        const char* reading = std::strstr(at, " reading ");
        unsigned long bytes = 0;
        if (reading && std::sscanf(reading, " reading %lu", &bytes) == 1)
          f.busyUs += (uint64_t(bytes) * 8 + board::FLASH_READ_OVERHEAD_BITS) / std::max<uint32_t>(spiClockMhz, 1);
        break;
      }
      default:  // status, write enable, identification: no time of their own in the model
        break;
    }
  }
  std::free(line);
  int status = pclose(out);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    error = "flashrom not found (install the Debian package flashrom)";
    return false;
  }
  if (WEXITSTATUS(status) != 0) {
    error = "flashrom failed (exit " + std::to_string(WEXITSTATUS(status)) + "): " + last;
    return false;
  }
  if (readFile(chip) != to) {
    error = "flashrom reported success but the emulated chip does not hold the new image";
    return false;
  }
  f.busyUs += f.sectors * board::FLASH_SECTOR_ERASE_US + f.pages * board::FLASH_PAGE_PROGRAM_US;
  return true;
}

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
  writeFile(scratch, from);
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
  for (const auto& knob : b.machine().knobs().list())
    if (knob.name == "flash.spi_clock_mhz") f.spiClockMhz = uint32_t(std::strtoul(knob.value.c_str(), nullptr, 0));
  tamarack_forget_platform();
  halvek::detach();
  return f;
}

double ratio(uint64_t a, uint64_t b) { return b ? double(a) / double(b) : 0.0; }

void PrintFigures(const char* pair, const char* writer, const Figures& f) {
  bench::Tags tags = {{"pair", pair}, {"writer", writer}};
  bench::Figure("flash.requests", double(f.requests), "requests", tags);
  bench::Figure("flash.sectors_erased", double(f.sectors), "sectors", tags);
  bench::Figure("flash.pages_programmed", double(f.pages), "pages", tags);
  bench::Figure("flash.busy_ms", double(f.busyUs) / 1000.0, "ms", tags);
}

}  // namespace

int main(int argc, char** argv) {
  bench::TakeFiguresOption(argc, argv);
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

  std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/update_cost.XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::fprintf(stderr, "cannot make a scratch directory %s\n", dir.c_str());
    return 1;
  }
  std::string scratch = dir + "/board.rom";
  std::printf("%-22s | %8s %7s %7s %9s | %7s %7s %9s | %8s %7s %7s %9s | %s\n", "", "update", "", "", "", "minimum", "",
              "", "flashrom", "", "", "", "time");
  std::printf("%-22s | %8s %7s %7s %9s | %7s %7s %9s | %8s %7s %7s %9s | %s\n", "pair", "requests", "sectors", "pages",
              "ms", "sectors", "pages", "ms", "commands", "sectors", "pages", "ms", "update : min : flashrom");
  bool flashromOk = true;
  uint32_t clockMhz = 0;
  for (const Pair& p : pairs) {
    Figures got = install(p.before, capsule, scratch), least = minimum(p.before, newer), other;
    clockMhz = got.spiClockMhz ? got.spiClockMhz : clockMhz;
    std::string error;
    bool ran = flashromCost(p.before, newer, dir, clockMhz, other, error);
    if (!ran) {
      std::fprintf(stderr, "%s: %s\n", p.name, error.c_str());
      flashromOk = false;
    }
    PrintFigures(p.name, "update", got);
    PrintFigures(p.name, "minimum", least);
    if (ran) PrintFigures(p.name, "flashrom", other);
    std::string otherCols(35, ' '), ratios = "-";
    char text[160];
    if (ran) {
      std::snprintf(text, sizeof text, "%8" PRIu64 " %7" PRIu64 " %7" PRIu64 " %9.1f", other.requests, other.sectors,
                    other.pages, other.busyUs / 1000.0);
      otherCols = text;
    } else {
      otherCols = "     n/a" + std::string(27, ' ');
    }
    if (least.busyUs) {
      if (ran)
        std::snprintf(text, sizeof text, "%.2f : 1 : %.2f", ratio(got.busyUs, least.busyUs),
                      ratio(other.busyUs, least.busyUs));
      else
        std::snprintf(text, sizeof text, "%.2f : 1 : n/a", ratio(got.busyUs, least.busyUs));
      ratios = text;
    } else {
      ratios = "- (nothing to write)";
    }
    std::printf("%-22s | %8" PRIu64 " %7" PRIu64 " %7" PRIu64 " %9.1f | %7" PRIu64 " %7" PRIu64 " %9.1f | %s | %s\n",
                p.name, got.requests, got.sectors, got.pages, got.busyUs / 1000.0, least.sectors, least.pages,
                least.busyUs / 1000.0, otherCols.c_str(), ratios.c_str());
  }
  std::printf("flashrom: dummy programmer emulating %s (as %s), whole chip written, SPI reads at %u MHz\n",
              kFlashromEmulate, kFlashromChip, clockMhz);
  bench::Figure("flash.spi_clock", clockMhz, "MHz");
  for (const char* name : {"/board.rom", "/chip.bin", "/new.bin"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
  return flashromOk ? 0 : 1;
}

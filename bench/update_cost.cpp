// What an update costs the flash part: for pairs of images (identical, one region changed,
// scattered 4 KB blocks changed, everything changed) it installs the second over the first
// through the library and prints the flash requests and the modelled flash time split into
// reads, erases and programs, next to the physical limit of the part, and next to a
// general-purpose flash programmer writing the same pair onto an emulated 128 Mbit part (its
// dummy programmer) twice: the whole chip, and only the ranges the update writes (a layout),
// counted from the SPI commands it sends and costed with the board's own model. The physical
// limit, over the ranges the update writes: read each byte once; for each aligned 64 KB block
// the cheaper of one block erase and the 4 KB erases of the pieces that need one; program each
// page that must change and is not all 0xFF once, and read each programmed byte back once.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "flash_layout.h"
#include "formats/capsule_header.h"
#include "formats/identity_scan.h"
#include "halvek_board.h"
#include "tamarack/internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The part's work, as commands and modelled time.
struct Figures {
  uint64_t requests = 0;  // flash service requests; SPI commands for the programmer
  uint64_t reads = 0, readBytes = 0, readUs = 0;
  uint64_t erases = 0, sectors = 0, eraseUs = 0;
  uint64_t pages = 0, programUs = 0;
  uint64_t busyUs() const { return readUs + eraseUs + programUs; }

  void read(uint64_t bytes, uint32_t clockMhz) {
    reads += 1;
    readBytes += bytes;
    readUs += board::flashReadUs(bytes, clockMhz);
  }
  void erase(uint32_t sectorCount, uint64_t us) {
    erases += 1;
    sectors += sectorCount;
    eraseUs += us;
  }
  void program(uint64_t count) {
    pages += count;
    programUs += count * board::FLASH_PAGE_PROGRAM_US;
  }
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

// A range of the flash the update writes, with the name a layout gives it.
struct Range {
  const char* name;
  REGION r;
};

// flashrom's layout file: one "start:end name" line per range, in hex.
bool writeLayout(const std::string& path, const std::vector<Range>& ranges) {
  std::ofstream out(path);
  for (const Range& range : ranges) {
    char line[96];
    std::snprintf(line, sizeof line, "%08" PRIx32 ":%08" PRIx32 " %s\n", range.r.offset,
                  range.r.offset + range.r.size - 1, range.name);
    out << line;
  }
  return bool(out.flush());
}

// Writes `to` over `from` with the programmer, counting its erases, page programs and reads and
// charging them as the board's part would: the whole chip, or with `layout` only those ranges,
// verified alone (-N). False (with `error` set) when it could not run, failed, or left the chip
// not holding `to`.
bool flashromCost(const Bytes& from, const Bytes& to, const std::string& dir, uint32_t spiClockMhz,
                  const std::vector<Range>* layout, Figures& f, std::string& error) {
  std::string chip = dir + "/chip.bin", image = dir + "/new.bin", layoutFile = dir + "/layout.txt";
  if (!writeFile(chip, from) || !writeFile(image, to) || (layout && !writeLayout(layoutFile, *layout))) {
    error = "cannot write the images to " + dir;
    return false;
  }
  std::string limits;
  if (layout) {
    limits = " -l " + quoted(layoutFile) + " -N";
    for (const Range& range : *layout) limits += std::string(" -i ") + range.name;
  }
  std::string command = std::string("flashrom -p dummy:emulate=") + kFlashromEmulate + ",image=" + quoted(chip) +
                        " -c " + kFlashromChip + limits + " -w " + quoted(image) + " -VVV 2>&1";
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
    constexpr uint32_t sectorsPerBlock = board::FLASH_BLOCK_SIZE / board::FLASH_SECTOR_SIZE;
    switch (opcode) {
      case 0x20:  // 4 KB sector erase
        f.erase(1, board::FLASH_SECTOR_ERASE_US);
        break;
      case 0x52:  // 32 KB block erase: the model has no time of its own for it, so eight sectors'
        f.erase(8, 8 * board::FLASH_SECTOR_ERASE_US);
        break;
      case 0xD8:  // 64 KB block erase
        f.erase(sectorsPerBlock, board::FLASH_BLOCK_ERASE_US);
        break;
      case 0x60:
      case 0xC7:  // chip erase, as the 64 KB blocks it covers
        f.erase(board::FLASH_SIZE / board::FLASH_SECTOR_SIZE,
                uint64_t(board::FLASH_SIZE / board::FLASH_BLOCK_SIZE) * board::FLASH_BLOCK_ERASE_US);
        break;
      case 0x02:  // page program, never across a page
        f.program(1);
        break;
      case 0x03:
      case 0x0B: {  // read, fast read
        const char* reading = std::strstr(at, " reading ");
        unsigned long bytes = 0;
        if (reading && std::sscanf(reading, " reading %lu", &bytes) == 1) f.read(bytes, spiClockMhz);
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
  return true;
}

// The ranges an update without flags writes, in address order: the regions of its sequence and
// the NVRAM record block it merges (the rest of FV_BACKUP, FV_EVENT_LOG, IGD and ME it never
// writes).
std::vector<Range> writtenRanges() {
  std::vector<Range> out;
  for (const char* name : {"NVRAM", "NVRAM_BACKUP", "FV_DATA", "FV_US_MAIN", "FV_MAIN", "FV_US_MR_ROM",
                           "FV_BB_AFTER_MEMORY_WRAPPER", "FV_FSP_S", "FV_FSP_M", "FV_FSP_T", "FV_BB"}) {
    REGION r;
    if (find_region(name, r)) out.push_back({name, r});
  }
  out.push_back({"NVRAM_RECORDS", {board_identity::NVRAM_RECORD_BLOCK, board_identity::NVRAM_RECORD_BLOCK_SIZE}});
  std::sort(out.begin(), out.end(), [](const Range& a, const Range& b) { return a.r.offset < b.r.offset; });
  return out;
}

bool blankPage(const uint8_t* page) {
  return std::all_of(page, page + board::FLASH_PAGE_SIZE, [](uint8_t v) { return v == board::FLASH_ERASED; });
}

// Whether the 4 KB piece at `at` needs an erase on its way from `from` to `to`: a program can
// only clear bits, so it does when some bit must go from 0 to 1.
bool needsErase(const Bytes& from, const Bytes& to, uint32_t at) {
  for (uint32_t i = at; i < at + board::FLASH_SECTOR_SIZE; ++i)
    if ((from[i] & to[i]) != to[i]) return true;
  return false;
}

// What the part must do for one unit of a written range, a 4 KB piece or an aligned 64 KB block,
// erased one way: its erases, and per 4 KB piece the pages to program (each read back after).
struct Plan {
  bool block = false;  // one 64 KB erase, else `sectorErases` 4 KB ones
  uint32_t sectorErases = 0;
  std::vector<uint64_t> pages;
  uint64_t us(uint32_t clockMhz) const {
    uint64_t total = block ? board::FLASH_BLOCK_ERASE_US : uint64_t(sectorErases) * board::FLASH_SECTOR_ERASE_US;
    for (uint64_t n : pages)
      if (n) total += n * board::FLASH_PAGE_PROGRAM_US + board::flashReadUs(n * board::FLASH_PAGE_SIZE, clockMhz);
    return total;
  }
};

// The cheaper way to the unit at `at`: the 4 KB erases of the pieces that need one, then their
// pages that are not blank and the changed pages of the others programmed; or, for a 64 KB block,
// one block erase and every page of it that is not blank programmed.
Plan cheapestPlan(const Bytes& from, const Bytes& to, uint32_t at, uint32_t size, uint32_t clockMhz) {
  Plan pieces, block;
  block.block = true;
  constexpr uint32_t PAGE = board::FLASH_PAGE_SIZE;
  for (uint32_t piece = at; piece < at + size; piece += board::FLASH_SECTOR_SIZE) {
    bool erase = needsErase(from, to, piece);
    uint64_t filled = 0, changed = 0;
    for (uint32_t page = piece; page < piece + board::FLASH_SECTOR_SIZE; page += PAGE) {
      filled += !blankPage(to.data() + page);
      changed += std::memcmp(from.data() + page, to.data() + page, PAGE) != 0;
    }
    block.pages.push_back(filled);
    pieces.pages.push_back(erase ? filled : changed);
    pieces.sectorErases += erase;
  }
  return size == board::FLASH_BLOCK_SIZE && block.us(clockMhz) < pieces.us(clockMhz) ? block : pieces;
}

// The physical limit of an update from `from` to the flash it must leave, `to`: one read of each
// written range, then the cheapest plan for each aligned 64 KB block inside it (and for each 4 KB
// piece outside one). Requests as the flash service would take them: a read per range and a data
// buffer at most, an erase per erase, a write per 4 KB piece programmed; the read-back goes
// through the window.
Figures minimum(const Bytes& from, const Bytes& to, uint32_t clockMhz) {
  Figures f;
  for (const Range& range : writtenRanges()) {
    const REGION& r = range.r;
    for (uint32_t done = 0; done < r.size; done += FLASH_DATA_BUFFER_SIZE) {
      f.read(std::min(r.size - done, FLASH_DATA_BUFFER_SIZE), clockMhz);
      f.requests += 1;
    }
    for (uint32_t at = r.offset, size; at < r.offset + r.size; at += size) {
      bool whole = at % board::FLASH_BLOCK_SIZE == 0 && r.offset + r.size - at >= board::FLASH_BLOCK_SIZE;
      size = whole ? board::FLASH_BLOCK_SIZE : board::FLASH_SECTOR_SIZE;
      Plan plan = cheapestPlan(from, to, at, size, clockMhz);
      if (plan.block) f.erase(board::FLASH_BLOCK_SIZE / board::FLASH_SECTOR_SIZE, board::FLASH_BLOCK_ERASE_US);
      for (uint32_t n = 0; n < plan.sectorErases; ++n) f.erase(1, board::FLASH_SECTOR_ERASE_US);
      f.requests += plan.block + plan.sectorErases;
      for (uint64_t pages : plan.pages) {
        if (!pages) continue;
        f.program(pages);
        f.read(pages * board::FLASH_PAGE_SIZE, clockMhz);
        f.requests += 1;
      }
    }
  }
  return f;
}

// Installs the capsule over `from`; `after` receives the flash it leaves.
Figures install(const Bytes& from, Bytes capsule, const std::string& scratch, Bytes& after, uint32_t& clockMhz) {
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
  clockMhz = b.flash().spiClockMhz();
  const board::SpiFlash::Counters& c = b.flash().counters();
  f.reads = c.reads;
  f.readBytes = c.bytesRead;
  f.readUs = c.readUs;
  f.erases = c.erases;
  f.sectors = c.sectorsErased;
  f.eraseUs = c.eraseUs;
  f.pages = c.pagesProgrammed;
  f.programUs = c.programUs;
  // Taken after the counters: this read is the benchmark's, not the update's.
  after.assign(b.flash().contents(), b.flash().contents() + board::FLASH_SIZE);
  tamarack_forget_platform();
  halvek::detach();
  return f;
}

std::string Times(uint64_t a, uint64_t b) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f x", b ? double(a) / double(b) : 0.0);
  return b ? text : "-";
}

void PrintFigures(const char* pair, const char* writer, const Figures& f) {
  bench::Tags tags = {{"pair", pair}, {"writer", writer}};
  bench::Figure("flash.requests", double(f.requests), "requests", tags);
  bench::Figure("flash.reads", double(f.reads), "reads", tags);
  bench::Figure("flash.read_bytes", double(f.readBytes), "bytes", tags);
  bench::Figure("flash.read_ms", double(f.readUs) / 1000.0, "ms", tags);
  bench::Figure("flash.erases", double(f.erases), "erases", tags);
  bench::Figure("flash.sectors_erased", double(f.sectors), "sectors", tags);
  bench::Figure("flash.erase_ms", double(f.eraseUs) / 1000.0, "ms", tags);
  bench::Figure("flash.pages_programmed", double(f.pages), "pages", tags);
  bench::Figure("flash.program_ms", double(f.programUs) / 1000.0, "ms", tags);
  bench::Figure("flash.busy_ms", double(f.busyUs()) / 1000.0, "ms", tags);
}

// One writer's columns: reads (commands, MiB, ms), erases (commands, ms), page programs
// (commands, ms), and the whole time.
std::string Columns(const Figures& f) {
  char text[160];
  std::snprintf(text, sizeof text, "%6" PRIu64 " %6.2f %8.1f %5" PRIu64 " %9.1f %6" PRIu64 " %7.1f %9.1f", f.reads,
                f.readBytes / 1048576.0, f.readUs / 1000.0, f.erases, f.eraseUs / 1000.0, f.pages, f.programUs / 1000.0,
                f.busyUs() / 1000.0);
  return text;
}

// Each pair: the flash before, and the newer image as the capsule carries it.
struct Pair {
  const char* name;
  Bytes before;
};

std::vector<Pair> makePairs(const Bytes& newer) {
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
  formats::IdentityPlace place = formats::FindIdentityBlock(newer.data(), board::FLASH_SIZE);
  int64_t identity = place.found() ? int64_t(place.offset) : -1;
  for (uint32_t at = 0x500000; at < board::FLASH_SIZE; at += board::FLASH_SECTOR_SIZE) {
    bool holdsIdentity = identity >= 0 && at <= identity + 157 && at + board::FLASH_SECTOR_SIZE > identity - 64;
    if (!holdsIdentity) all[at + 2000] ^= 0xFF;
  }
  pairs.push_back({"all changed", all});
  return pairs;
}

// The writers' rows of one pair, each against the physical limit and the two flashrom runs; a
// writer that could not run shows n/a.
void printRows(const char* pair, const Figures& got, const Figures& least, const Figures* chip, const Figures* layout) {
  struct Row {
    const char* writer;
    const Figures* f;
  } rows[] = {{"update", &got}, {"minimum", &least}, {"flashrom", chip}, {"flashrom layout", layout}};
  for (const Row& r : rows) {
    if (!r.f) {
      std::printf("%-22s %-15s | %8s |\n", pair, r.writer, "n/a");
      continue;
    }
    std::string against = Times(r.f->busyUs(), least.busyUs());
    for (const Figures* peer : {chip, layout}) against += ", " + (peer ? Times(r.f->busyUs(), peer->busyUs()) : "n/a");
    std::printf("%-22s %-15s | %8" PRIu64 " | %s | %s\n", pair, r.writer, r.f->requests, Columns(*r.f).c_str(),
                against.c_str());
  }
}

// The update, its physical limit and the programmer over one pair, the whole chip and the ranges
// the update writes; false when the programmer could not run. With the layout it writes what the
// update leaves, so that both end with the same flash.
bool measurePair(const Pair& p, const Bytes& capsule, const Bytes& newer, const std::string& dir, uint32_t& clockMhz) {
  Bytes after;
  Figures got = install(p.before, capsule, dir + "/board.rom", after, clockMhz), chip, layout;
  Figures least = minimum(p.before, after, clockMhz);
  std::string error;
  bool chipRan = flashromCost(p.before, newer, dir, clockMhz, nullptr, chip, error);
  if (!chipRan) std::fprintf(stderr, "%s: %s\n", p.name, error.c_str());
  std::vector<Range> ranges = writtenRanges();
  bool layoutRan = flashromCost(p.before, after, dir, clockMhz, &ranges, layout, error);
  if (!layoutRan) std::fprintf(stderr, "%s, with a layout: %s\n", p.name, error.c_str());
  PrintFigures(p.name, "update", got);
  PrintFigures(p.name, "minimum", least);
  if (chipRan) PrintFigures(p.name, "flashrom", chip);
  if (layoutRan) PrintFigures(p.name, "flashrom layout", layout);
  printRows(p.name, got, least, chipRan ? &chip : nullptr, layoutRan ? &layout : nullptr);
  return chipRan && layoutRan;
}

}  // namespace

int main(int argc, char** argv) {
  bench::TakeFiguresOption(argc, argv);
  std::string roms = argc > 1 ? argv[1] : "out/rom";
  Bytes capsule = readFile(roms + "/board-newer.cap"), newer = readFile(roms + "/board-newer.rom");
  if (capsule.size() != formats::CAPSULE_SIZE || newer.size() != board::FLASH_SIZE) {
    std::fprintf(stderr, "usage: update_cost_bench [ROM_DIR]   (needs board-newer.cap and .rom, from make)\n");
    return 2;
  }
  std::vector<Pair> pairs = makePairs(newer);
  std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/update_cost.XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::fprintf(stderr, "cannot make a scratch directory %s\n", dir.c_str());
    return 1;
  }
  std::printf("%-22s %-15s | %8s | %6s %6s %8s | %5s %9s | %6s %7s | %9s | %s\n", "pair", "writer", "requests", "reads",
              "MiB", "read ms", "erase", "erase ms", "pages", "prog ms", "ms",
              "against min, flashrom, flashrom layout");
  bool flashromOk = true;
  uint32_t clockMhz = board::FLASH_SPI_CLOCK_MHZ;
  for (const Pair& p : pairs) flashromOk = measurePair(p, capsule, newer, dir, clockMhz) && flashromOk;
  std::printf(
      "flashrom: dummy programmer emulating %s (as %s), the whole chip written and, with a layout, only "
      "the ranges the update writes (verified alone, -N); SPI reads at %u MHz\n",
      kFlashromEmulate, kFlashromChip, clockMhz);
  bench::Figure("flash.spi_clock", clockMhz, "MHz");
  for (const char* name : {"/board.rom", "/chip.bin", "/new.bin", "/layout.txt"}) std::remove((dir + name).c_str());
  rmdir(dir.c_str());
  return flashromOk ? 0 : 1;
}

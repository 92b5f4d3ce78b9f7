// board: shows what the simulated board holds and pokes at it.
//   board --version            the project's version
//   board info                 devices, memory map, ports, published tables
//   board knobs                every knob with its value and meaning
//   board inb PORT             reads a byte from a port
//   board outb PORT VALUE      writes a byte to a port
//   board acpi-dump DIR        writes the published ACPI tables (and the RSDP) to DIR/*.dat
//   board flash export FILE    writes the flash as a 16 MB ROM image (an emulator boots it), with
//                              the firmware's variables in the NVRAM region's variable store
//   board cmos export FILE     writes the 256 bytes of battery-backed CMOS
// The board is the one the environment describes (BOARD_FILE, BOARD_SET, BOARD_STATE_DIR).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/firmware/variable_store.h"
#include "flash_layout.h"
#include "formats/firmware_volume.h"
#include "formats/le.h"

namespace {

int Usage(FILE* to) {
  std::fputs(
      "usage: board --version | info | knobs | inb PORT | outb PORT VALUE | acpi-dump DIR | "
      "flash export FILE | cmos export FILE\n"
      "  info        devices, memory map, ports and published firmware tables\n"
      "  knobs       every scenario knob with its current value\n"
      "  inb PORT    read one byte from an I/O port\n"
      "  outb PORT VALUE  write one byte to an I/O port\n"
      "  acpi-dump DIR    write the RSDP and every published ACPI table to DIR/<signature>.dat\n"
      "  flash export FILE  write what the flash holds as a 16 MB ROM image, the firmware's\n"
      "                     variables in the variable store of its NVRAM region\n"
      "  cmos export FILE   write the 256 bytes of CMOS RAM\n"
      "environment: BOARD_FILE (key = value lines), BOARD_SET (key=value;...),\n"
      "             BOARD_STATE_DIR (what persists), BOARD_ACCESS_LOG (log file)\n",
      to);
  return to == stdout ? 0 : 2;
}

bool Number(const char* text, uint64_t limit, uint64_t& out, const char* what) {
  if (board::Knobs::parseUnsigned(text, out) && out <= limit) return true;
  std::fprintf(stderr, "board: '%s' is not a valid %s\n", text, what);
  return false;
}

// Copies tables out of the board's physical memory, as a dump tool on the real machine would.
// Written beside the target and renamed at the end, so a failed export leaves nothing behind.
bool WriteFile(const std::string& path, const uint8_t* bytes, size_t length) {
  std::string part = path + ".part";
  std::FILE* f = bytes ? std::fopen(part.c_str(), "wb") : nullptr;
  bool ok = f && std::fwrite(bytes, 1, length, f) == length;
  if (f) ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) {
    std::remove(part.c_str());
    std::fprintf(stderr, "board: cannot write %s\n", path.c_str());
  }
  return ok;
}

bool DumpOne(board::Machine& m, const std::string& path, uint64_t physical, uint32_t length) {
  return WriteFile(path, m.memory().bytesAt(physical, length), length);
}

// The variable store of an NVRAM region: a firmware volume whose header is followed by the store
// header, then the variables, each a 32-byte header, its UCS-2 name and its data, 4-aligned.
constexpr const char* VARIABLE_STORE_GUID = "DDCF3616-3275-4164-98B6-FE85707FFE7D";
constexpr uint32_t STORE_HEADER_SIZE = 28, STORE_SIZE_AT = 16, STORE_FORMAT_AT = 20;
constexpr uint8_t STORE_FORMATTED = 0x5A;
constexpr uint32_t VARIABLE_HEADER_SIZE = 32;
constexpr uint16_t VARIABLE_START_ID = 0x55AA;
constexpr uint8_t VARIABLE_ADDED = 0x3F;

using formats::Le;
using formats::PutLe;

// The board's firmware keeps its variables in the state directory; a firmware on the real part
// keeps them in the NVRAM region, which is where the exported image carries them. A region
// without a formatted store (erased, as an update leaves it part-way) stays as it is.
std::string PlaceVariables(std::vector<uint8_t>& image, const std::vector<board::UefiVariable>& vars) {
  const auto& nvram = board_identity::FLASH_REGIONS[1];
  static_assert(board_identity::FLASH_REGIONS[1].offset == 0x500000, "NVRAM is the second region");
  uint8_t* region = image.data() + nvram.offset;
  if (!formats::HasVolumeSignature(region, nvram.size)) return "NVRAM holds no volume; variables not placed";
  uint32_t store = Le(region + formats::FV_HEADER_LENGTH_AT, 2);
  board::Guid guid = board::guidFromText(VARIABLE_STORE_GUID);
  if (store + STORE_HEADER_SIZE > nvram.size || std::memcmp(region + store, guid.data(), guid.size()) != 0 ||
      region[store + STORE_FORMAT_AT] != STORE_FORMATTED)
    return "NVRAM holds no formatted variable store; variables not placed";
  uint32_t end = std::min(nvram.size, store + Le(region + store + STORE_SIZE_AT, 4));
  uint32_t at = store + STORE_HEADER_SIZE;
  std::fill(region + at, region + end, 0xFF);
  for (const auto& v : vars) {
    uint32_t nameSize = uint32_t(v.name.size() + 1) * 2, dataSize = uint32_t(v.data.size());
    uint32_t size = VARIABLE_HEADER_SIZE + nameSize + dataSize;
    if (at + size > end) return "the variables do not fit the NVRAM store";
    uint8_t* h = region + at;
    PutLe(h, VARIABLE_START_ID, 2);
    h[2] = VARIABLE_ADDED;
    h[3] = 0;
    PutLe(h + 4, v.attributes, 4);
    PutLe(h + 8, nameSize, 4);
    PutLe(h + 12, dataSize, 4);
    std::memcpy(h + 16, v.guid.data(), v.guid.size());
    for (size_t i = 0; i <= v.name.size(); ++i)
      PutLe(h + VARIABLE_HEADER_SIZE + 2 * i, i < v.name.size() ? v.name[i] : 0, 2);
    std::copy(v.data.begin(), v.data.end(), h + VARIABLE_HEADER_SIZE + nameSize);
    at += (size + 3) & ~3u;
  }
  return "";
}

int ExportFlash(board::Board& b, const std::string& path) {
  std::vector<uint8_t> image(b.flash().contents(), b.flash().contents() + board::FLASH_SIZE);
  std::string note = PlaceVariables(image, b.firmware().variables().all());
  if (!note.empty()) std::fprintf(stderr, "board: %s\n", note.c_str());
  return WriteFile(path, image.data(), image.size()) ? 0 : 1;
}

int ExportCmos(board::Board& b, const std::string& path) {
  uint8_t ram[256];
  for (unsigned i = 0; i < sizeof ram; ++i) ram[i] = b.cmos().byte(uint8_t(i));
  return WriteFile(path, ram, sizeof ram) ? 0 : 1;
}

int DumpAcpi(board::Board& b, const std::string& dir) {
  board::Machine& m = b.machine();
  if (!DumpOne(m, dir + "/rsdp.dat", board::RSDP_ADDRESS, sizeof(board::AcpiRsdp))) return 1;
  for (const auto& [sig, t] : m.tables().all()) {
    std::string name = {char(std::tolower(sig & 0xFF)), char(std::tolower((sig >> 8) & 0xFF)),
                        char(std::tolower((sig >> 16) & 0xFF)), char(std::tolower(sig >> 24))};
    std::string path = dir + "/";
    path += name;
    path += ".dat";
    if (!DumpOne(m, path, t.physical, t.length)) return 1;
    std::printf("%s.dat %u bytes at 0x%08llx\n", name.c_str(), t.length, static_cast<unsigned long long>(t.physical));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return Usage(stdout);
  if (command == "--version" && argc == 2) return std::puts("board " PROJECT_VERSION) < 0;
  try {
    board::Board b(board::BoardOptions::fromEnvironment(board::Clock::Source::Virtual));
    board::Machine& m = b.machine();
    if (command == "info" && argc == 2) {
      std::fputs(b.describe().c_str(), stdout);
      return 0;
    }
    if (command == "knobs" && argc == 2) {
      for (const auto& k : m.knobs().list())
        std::printf("%-32s = %-12s %-20s %s\n", k.name.c_str(), k.value.c_str(), k.range.c_str(), k.help.c_str());
      return 0;
    }
    uint64_t port, value;
    if (command == "inb" && argc == 3) {
      if (!Number(argv[2], 0xFFFF, port, "port")) return 2;
      std::printf("0x%02X\n", m.portRead(uint16_t(port), 1));
      return 0;
    }
    if (command == "outb" && argc == 4) {
      if (!Number(argv[2], 0xFFFF, port, "port") || !Number(argv[3], 0xFF, value, "byte")) return 2;
      m.portWrite(uint16_t(port), 1, uint32_t(value));
      return 0;
    }
    if (command == "acpi-dump" && argc == 3) return DumpAcpi(b, argv[2]);
    std::string what = argc == 4 ? argv[2] : "";
    if (command == "flash" && what == "export") return ExportFlash(b, argv[3]);
    if (command == "cmos" && what == "export") return ExportCmos(b, argv[3]);
  } catch (const board::BoardError& e) {
    std::fprintf(stderr, "board: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {  // the state directory or an image cannot be read or written
    std::fprintf(stderr, "board: %s\n", e.what());
    return 1;
  }
  return Usage(stderr);
}

// The host updater: validates and installs a firmware capsule, reads the flash back and asks the
// library's pre-check questions, as a host program does. The Windows programs load the update
// library by name and find its exports with GetProcAddress; natively the library is linked in.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "halvek.h"
#include "platform/hostfs/input_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "tamarack/tamarack.h"
#endif

namespace {

constexpr int EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2;
constexpr uint32_t CAPSULE_SIZE = 0x1001000, IMAGE_SIZE = 0x1000000;
constexpr uint32_t DEFAULT_CALLER = 0x0100;  // a class 1 updater: verified, and writes the flash

const char* const HELP =
    "usage: update [OPTIONS] COMMAND\n"
    "\n"
    "Checks and installs the board's firmware through the update library.\n"
    "\n"
    "commands:\n"
    "  info              the board data the library describes\n"
    "  check CAPSULE     validate a firmware capsule against the board (writes nothing)\n"
    "  update CAPSULE    validate, then write the capsule's image to the flash\n"
    "  read-back FILE    save the current flash (16 MB) to FILE\n"
    "  pre-check [TYPE]  the platform's pre-update questions (1 ME version, 2, 3 setup option;\n"
    "                    all three without TYPE)\n"
    "\n"
    "options:\n"
    "  --caller-id N           identifier of the calling tool (default 0x0100)\n"
    "  --skip-board-check      do not compare the board identity or check the layout\n"
    "  --verify-mode-4         always run the firmware's verification in mode 4, and write\n"
    "  --selected-regions      write only the regions the next three options select\n"
    "  --write-fv-backup       write FV_BACKUP instead of the merged NVRAM records\n"
    "  --clear-nvram           reset the firmware's variables (with --selected-regions, write NVRAM)\n"
    "  --replace-us-main       keep the capsule's board data (with --selected-regions, write FV_US_MAIN)\n"
    "  --skip-layout-check     with --selected-regions, do not check the current volumes\n"
    "  --set-ftm-active        set the firmware's FTMActiveFlag after the update\n"
    "  --flags N               add raw flag bits\n"
    "  --no-progress           no progress bar\n"
    "  --help                  this text\n"
    "\n"
    "N is decimal or 0x-prefixed hexadecimal. The library's own message is printed after each call.\n"
    "exit status: 0 done, 1 refused or failed, 2 bad usage or bad input\n";

struct FlagOption {
  const char* name;
  uint32_t bit;
};
constexpr FlagOption FLAG_OPTIONS[] = {
    {"--skip-board-check", 0x8},     {"--verify-mode-4", 0x10},    {"--selected-regions", 0x100},
    {"--write-fv-backup", 0x400},    {"--clear-nvram", 0x800},     {"--replace-us-main", 0x1000},
    {"--skip-layout-check", 0x2000}, {"--set-ftm-active", 0x8000},
};

// The library's surface, as the host finds it.
struct Library {
  uint32_t (*swVersion)(void);
  uint32_t (*preCheck)(int32_t, uint32_t*);
  uint32_t (*checkImage)(uint8_t*, uintptr_t, uint32_t);
  uint32_t (*updateFirmware)(uint8_t*, uintptr_t, uint32_t);
  uint32_t (*getImage)(uint8_t*, uint32_t*);
  char* mb;
  char* customer;
  char* major;
  char* minor;
  uint32_t* hardwareVersion;
  char* date;
  uint32_t* flashSize;
  uint32_t* callerId;
  char* modelString;
  uint32_t* blockCount;
  char* message;
};

#ifdef _WIN32
#if defined(_WIN64)
constexpr const char* LIBRARY_NAME = "TamarackX64.dll";
#else
constexpr const char* LIBRARY_NAME = "TamarackIa32.dll";
#endif
template <typename T>
bool find(HMODULE module, const char* name, T& out) {
  out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!out) std::fprintf(stderr, "update: %s has no export %s\n", LIBRARY_NAME, name);
  return out != nullptr;
}
bool load(Library& l) {
  HMODULE m = LoadLibraryA(LIBRARY_NAME);
  if (!m) {
    std::fprintf(stderr, "update: cannot load %s\n", LIBRARY_NAME);
    return false;
  }
  return find(m, "ZUNA_check_bios_sw_version", l.swVersion) &&
         find(m, "ZUNA_platform_specific_update_pre_check", l.preCheck) &&
         find(m, "ZUNA_check_bios_image", l.checkImage) && find(m, "ZUNA_update_bios_firmware", l.updateFirmware) &&
         find(m, "ZUNA_get_bios_image", l.getImage) && find(m, "ZUNA_mb", l.mb) &&
         find(m, "ZUNA_customer", l.customer) && find(m, "ZUNA_major_version", l.major) &&
         find(m, "ZUNA_minor_version", l.minor) && find(m, "ZUNA_hardware_compatible_version", l.hardwareVersion) &&
         find(m, "ZUNA_date", l.date) && find(m, "ZUNA_flash_size", l.flashSize) &&
         find(m, "ZUNA_caller_id", l.callerId) && find(m, "ZUNA_Model_String", l.modelString) &&
         find(m, "ZUNA_block_count", l.blockCount) && find(m, "ZUNA_message", l.message);
}
#else
bool load(Library& l) {
  l = {ZUNA_check_bios_sw_version,
       ZUNA_platform_specific_update_pre_check,
       ZUNA_check_bios_image,
       ZUNA_update_bios_firmware,
       ZUNA_get_bios_image,
       ZUNA_mb,
       ZUNA_customer,
       ZUNA_major_version,
       ZUNA_minor_version,
       &ZUNA_hardware_compatible_version,
       ZUNA_date,
       &ZUNA_flash_size,
       &ZUNA_caller_id,
       ZUNA_Model_String,
       &ZUNA_block_count,
       ZUNA_message};
  return true;
}
#endif

Library lib;

// The progress bar: the library counts its 4 KB blocks down from the check's total.
struct Bar {
  bool on = true;
  uint32_t total = 0;
  int shown = -1;
} bar;

void draw(int percent) {
  if (percent == bar.shown) return;
  bar.shown = percent;
  constexpr int WIDTH = 40;
  char line[WIDTH + 1];
  for (int i = 0; i < WIDTH; ++i) line[i] = i < percent * WIDTH / 100 ? '#' : '.';
  line[WIDTH] = 0;
  std::fprintf(stderr, "\r[%s] %3d%%", line, percent);
  std::fflush(stderr);
}

void HALVEK_API onProgress(const HALVEK_PROGRESS_RECORD*) {
  if (!bar.on || !bar.total) return;
  uint32_t left = *lib.blockCount;
  uint32_t done = left > bar.total ? 0 : bar.total - left;
  draw(int(uint64_t(done) * 100 / bar.total));
}

void endBar(bool complete) {
  if (!bar.on || bar.shown < 0) return;
  if (complete) draw(100);
  std::fputc('\n', stderr);
  bar.shown = -1;
}

bool parseNumber(const char* text, uint32_t& out) {
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || !*text || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
  out = uint32_t(v);
  return true;
}

// The whole file, which must be exactly `size` bytes; a clear message otherwise.
bool readFile(const char* path, uint32_t size, std::vector<uint8_t>& out) {
  std::string kind = hostfs::notRegularFile(path);
  if (!kind.empty()) {
    std::fprintf(stderr, "update: %s is %s, not a firmware capsule\n", path, kind.c_str());
    return false;
  }
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "update: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  out.assign(size + 1, 0);
  size_t n = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  if (n != size) {
    std::fprintf(stderr, "update: %s is %zu%s bytes; a firmware capsule is exactly %" PRIu32 " (0x%" PRIX32 ")\n", path,
                 n, n > size ? " or more" : "", size, size);
    return false;
  }
  out.resize(size);
  return true;
}

int report(const char* what, uint32_t result) {
  std::printf("%s: %s (0x%08" PRIX32 ")\n", what, lib.message, result);
  return result ? EXIT_FAILED : EXIT_DONE;
}

int check(std::vector<uint8_t>& capsule, uint32_t flags) {
  uint32_t result = lib.checkImage(capsule.data(), 0, flags);
  int status = report("check", result);
  if (!result) std::printf("blocks to process: %" PRIu32 "\n", *lib.blockCount);
  return status;
}

int update(std::vector<uint8_t>& capsule, uint32_t flags) {
  uint32_t result = lib.checkImage(capsule.data(), 0, flags);
  if (result) return report("check", result);
  std::printf("check: %s\n", lib.message);
  bar.total = *lib.blockCount;
  uintptr_t callback = reinterpret_cast<uintptr_t>(&onProgress);
  result = lib.updateFirmware(capsule.data(), callback, flags);
  endBar(result == 0);
  return report("update", result);
}

int readBack(const char* path) {
  std::vector<uint8_t> image(IMAGE_SIZE, 0xFF);
  uint32_t length = IMAGE_SIZE;
  uint32_t result = lib.getImage(image.data(), &length);
  if (result) return report("read-back", result);
  FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(image.data(), 1, length, f) != length || std::fclose(f) != 0) {
    std::fprintf(stderr, "update: cannot write %s: %s\n", path, std::strerror(errno));
    return EXIT_FAILED;
  }
  return report("read-back", result);
}

int preCheck(int type) {
  int status = EXIT_DONE;
  for (int t = type ? type : 1; t <= (type ? type : 3); ++t) {
    uint32_t out = 0;
    lib.message[0] = 0;
    uint32_t result = lib.preCheck(t, &out);
    std::printf("pre-check %d: answer %" PRIu32 " (0x%08" PRIX32 ")%s%s\n", t, out, result, lib.message[0] ? ": " : "",
                lib.message);
    if (result) status = EXIT_FAILED;
  }
  return status;
}

int info() {
  std::printf("model: %s (%s)\ncustomer: %s\nfirmware: %s.%s of %s\nhardware level: %" PRIu32 "\nflash size: 0x%" PRIX32
              "\ninterface level: %" PRIu32 "\n",
              lib.modelString, lib.mb, lib.customer, lib.major, lib.minor, lib.date, *lib.hardwareVersion,
              *lib.flashSize, lib.swVersion());
  return EXIT_DONE;
}

int usage(const char* problem) {
  std::fprintf(stderr, "update: %s\n(update --help tells the commands)\n", problem);
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t callerId = DEFAULT_CALLER, flags = 0;
  std::vector<const char*> words;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(HELP, stdout);
      return EXIT_DONE;
    }
    if (a == "--caller-id" || a == "--flags") {
      uint32_t v;
      if (i + 1 >= argc || !parseNumber(argv[i + 1], v)) return usage((a + " needs a number").c_str());
      (a == "--flags" ? flags : callerId) = a == "--flags" ? flags | v : v;
      ++i;
      continue;
    }
    if (a == "--no-progress") {
      bar.on = false;
      continue;
    }
    bool known = false;
    for (const FlagOption& f : FLAG_OPTIONS)
      if (a == f.name) flags |= f.bit, known = true;
    if (known) continue;
    if (a.size() > 1 && a[0] == '-') return usage(("unknown option " + a).c_str());
    words.push_back(argv[i]);
  }
  if (words.empty()) return usage("no command");
  std::string command = words[0];
  size_t wanted = command == "info" ? 1 : command == "pre-check" ? words.size() : 2;
  if (command != "info" && command != "check" && command != "update" && command != "read-back" &&
      command != "pre-check")
    return usage(("unknown command " + command).c_str());
  if (words.size() != wanted || words.size() > 2) return usage(("wrong arguments for " + command).c_str());
  int type = 0;
  if (command == "pre-check" && words.size() == 2) {
    uint32_t t;
    if (!parseNumber(words[1], t) || t < 1 || t > 3) return usage("pre-check TYPE is 1, 2 or 3");
    type = int(t);
  }
  // Bad input is told before the library sees anything.
  std::vector<uint8_t> capsule;
  if ((command == "check" || command == "update") && !readFile(words[1], CAPSULE_SIZE, capsule)) return EXIT_USAGE;

  if (!load(lib)) return EXIT_FAILED;
  *lib.callerId = callerId;
  if (command == "info") return info();
  if (command == "check") return check(capsule, flags);
  if (command == "update") return update(capsule, flags);
  if (command == "read-back") return readBack(words[1]);
  return preCheck(type);
}

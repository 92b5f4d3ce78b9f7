// The host updater: shows the installed firmware, checks, backs up and installs a firmware
// capsule, resumes an update a power cut interrupted, verifies the flash against a file and keeps
// a history, as a board owner expects. The Windows programs load the update library by name and
// find its exports with GetProcAddress; natively the library is linked in.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board_identity.h"
#include "flash_image.h"
#include "halvek.h"
#include "hostfs/binary_output.h"
#include "progress.h"
#include "regs/firmware_smi.h"
#include "tamarack/tamarack_api.h"
#include "tools/command_line/command_words.h"
#include "update_library.h"
#include "updater.h"
#include "user_state.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

using nlohmann::json;
using namespace update_tool;

namespace {

// The same status for the same kind of error as romtool and kestrel.
using tool_command_line::EXIT_DONE, tool_command_line::EXIT_FAILED, tool_command_line::EXIT_USAGE;
constexpr int EXIT_NO_BOARD = tool_command_line::EXIT_NO_LIBRARY;
constexpr const char* TOOL_VERSION = "update " PROJECT_VERSION " (interface level 4 of the update library)";
constexpr uint32_t DEFAULT_CALLER = 0x0100;  // a class 1 updater: verified, and writes the flash
constexpr uint32_t ME_SIZE = 0x500000;       // the read-back leaves the ME region out

struct FlagOption {
  const char* name;
  uint32_t bit;
  const char* help;
};
constexpr FlagOption FLAG_OPTIONS[] = {
    {"--skip-board-check", FLAG_SKIP_BOARD_CHECK, "do not compare the board identity or check the layout"},
    {"--verify-mode-4", FLAG_VERIFY_MODE_4, "always run the firmware's verification in mode 4, and write"},
    {"--selected-regions", FLAG_SELECTED_REGIONS, "write only the regions the next three options select"},
    {"--write-fv-backup", FLAG_WRITE_FV_BACKUP, "write FV_BACKUP instead of the merged NVRAM records"},
    {"--clear-nvram", FLAG_CLEAR_NVRAM, "reset the firmware's variables (with --selected-regions, write NVRAM)"},
    {"--replace-us-main", FLAG_REPLACE_US_MAIN,
     "keep the capsule's board data (with --selected-regions, write FV_US_MAIN)"},
    {"--skip-layout-check", FLAG_SKIP_LAYOUT_CHECK, "with --selected-regions, do not check the current volumes"},
    {"--set-ftm-active", FLAG_SET_FTM_ACTIVE, "set the firmware's FTMActiveFlag after the update"},
};

// The update library, and the two port calls of the driver that the board's CMOS is read through.
struct Library : UpdateLibrary, DriverPorts {};

#ifdef _WIN32
bool StderrIsTerminal() { return _isatty(_fileno(stderr)); }
#else
bool StderrIsTerminal() { return isatty(2); }
#endif

bool Load(Library& l) {
  std::string error;
  uint32_t loadError;
  if (!LoadUpdateLibrary(l, error, loadError) || !LoadDriverPorts(l, error)) {
    std::fprintf(stderr, "update: %s\n", error.c_str());
    return false;
  }
  return true;
}

// Shared by the commands and by onProgress, which gets nothing but a record from the library and
// so must reach the block count through a global.
Library lib;

// What the command line asked for.
struct Options {
  std::string callerId, file, backup;
  std::vector<std::string> rawFlags;
  // The named flag options set bits here during the parse; main adds the raw ones afterwards.
  uint32_t flags = 0;
  bool noProgress = false, json = false, allowReinstall = false, allowOlder = false, noBackup = false;
  bool resumeWithoutBackup = false;
  // 0 means that no type was given, and preCheck then asks all three questions.
  int preCheckType = 0;
};

// The progress bar: the library counts its 4 KB blocks down from the check's total; the record
// it hands over names the flash request that is about to run.
Progress progress(stderr, false);
bool progressOn = true;
// The record of the previous callback. update clears it before the library starts, so records of
// an earlier run cannot pass for a repeat.
HALVEK_PROGRESS_RECORD lastRecord{};

std::string PhaseOf(const HALVEK_PROGRESS_RECORD& r, bool repeated) {
  // A record the library did not change: a block it found unchanged, which needs no request.
  if (repeated) return "compare (unchanged)";
  FLASH_CALLBACK_RECORD record;
  static_assert(sizeof record <= sizeof r.bytes);
  std::memcpy(&record, r.bytes, sizeof record);
  uint32_t offset = record.offset;
  std::string region = "?";
  for (const auto& e : board_identity::FLASH_REGIONS)
    if (offset >= e.offset && offset < e.offset + e.size) region = e.name;
  if (offset >= board_identity::NVRAM_RECORD_BLOCK &&
      offset < board_identity::NVRAM_RECORD_BLOCK + board_identity::NVRAM_RECORD_BLOCK_SIZE)
    region = "NVRAM records";
  switch (record.command) {
    case firmware_smi::SMI_FLASH_BEGIN: return "begin";
    case firmware_smi::SMI_FLASH_READ: return "read " + region;
    case firmware_smi::SMI_FLASH_ERASE: return "erase " + region;
    case firmware_smi::SMI_FLASH_WRITE:
      return record.count == 4 ? "commit " + region + " signature" : "write " + region;
    case firmware_smi::SMI_FLASH_END: return "end";
  }
  return "";
}

void HALVEK_API OnProgress(const HALVEK_PROGRESS_RECORD* record) {
  if (!progressOn) return;
  bool repeated = std::memcmp(record->bytes, lastRecord.bytes, sizeof lastRecord.bytes) == 0;
  lastRecord = *record;
  progress.Step(*lib.blockCount, PhaseOf(*record, repeated));
}

bool ParseNumber(const std::string& text, uint32_t& out) {
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || text.empty() || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
  out = uint32_t(v);
  return true;
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "update: %s\n(update --help tells the commands)\n", problem.c_str());
  return EXIT_USAGE;
}

// A capsule or an image file, read whole; bad input is told before the library sees anything.
bool ReadInput(const std::string& path, std::vector<uint8_t>& out, bool imageToo) {
  std::string error;
  if (!ReadWholeFile(path, out, error)) {
    std::fprintf(stderr, "update: %s\n", error.c_str());
    return false;
  }
  if (out.size() == CAPSULE_SIZE || (imageToo && out.size() == IMAGE_SIZE)) return true;
  std::fprintf(stderr, "update: %s is %zu bytes; a firmware capsule is exactly %" PRIu32 " (0x%" PRIX32 ")%s\n",
               path.c_str(), out.size(), CAPSULE_SIZE, CAPSULE_SIZE,
               imageToo ? ", a ROM image 16777216 (0x1000000)" : "");
  return false;
}

int Report(const char* what, uint32_t result) {
  std::printf("%s: %s (0x%08" PRIX32 ")\n", what, lib.message, result);
  return result ? EXIT_FAILED : EXIT_DONE;
}

std::string Describe(const std::optional<Firmware>& f) {
  return f ? f->version + " of " + f->date + " (" + f->modelString + ")" : std::string("unknown");
}

// The board as the update core drives it.
UpdateBoard MakeUpdateBoard() {
  return {&lib, [](uint8_t index) { return ReadCmos(lib, index); }};
}

// Whether the firmware offers secure update, asked through the library: a validation of a
// buffer that is no capsule stops at the service's answer (0x80001002 when it offers none) or,
// past it, at the format test, before anything reaches the firmware.
std::optional<bool> SecureUpdateOffered() {
  std::vector<uint8_t> probe(CAPSULE_SIZE, 0);
  uint32_t result = lib.checkImage(probe.data(), 0, 0);
  if (result == ZUNA_ERR_NOT_CAPSULE) return true;
  if (result == ZUNA_ERR_SECURE_UPDATE) return false;
  return std::nullopt;
}

int Info(const Options& o) {
  uint32_t readResult;
  auto flash = ReadFlash(lib, readResult);
  std::optional<Firmware> installed = flash ? ReadFirmware(*flash) : std::nullopt;
  BoardState state = ReadBoardState(MakeUpdateBoard(), flash);
  std::optional<bool> secure = SecureUpdateOffered();
  std::optional<std::string> floor = VersionFloor(lib);
  std::string version = std::string(lib.major) + "." + lib.minor;
  if (o.json) {
    json j = {{"installed", FirmwareJson(installed)},
              {"library",
               {{"model", lib.mb},
                {"displayName", lib.modelString},
                {"customer", lib.customer},
                {"version", version},
                {"date", lib.date},
                {"hardwareLevel", *lib.hardwareVersion},
                {"flashSize", *lib.flashSize},
                {"interfaceLevel", lib.swVersion()}}},
              {"updateInterrupted", state.Interrupted()},
              {"cmos6E", state.mark ? json(*state.mark) : json(nullptr)},
              {"usMainSigned", state.usMainSigned},
              {"secureUpdate", secure ? json(*secure) : json(nullptr)},
              {"lowestVersion", floor ? json(*floor) : json(nullptr)}};
    if (!flash) j["flashReadResult"] = Hex32(readResult);
    std::printf("%s\n", j.dump(2).c_str());
    return EXIT_DONE;
  }
  auto row = [](const char* what, const std::string& flashValue, const std::string& libraryValue) {
    std::printf("%-16s %-24s %s\n", what, flashValue.c_str(), libraryValue.c_str());
  };
  auto field = [&](std::string Firmware::*f) { return installed ? (*installed).*f : std::string("-"); };
  // The library's column is what it was built to describe, which no update changes: said so, so
  // that an older version there does not read as an update that failed.
  row("", "installed (flash)", "library's built-in description");
  row("model", field(&Firmware::model), lib.mb);
  row("display name", field(&Firmware::modelString), lib.modelString);
  row("customer", field(&Firmware::customer), lib.customer);
  row("version", field(&Firmware::version), version);
  row("date", field(&Firmware::date), lib.date);
  row("project", field(&Firmware::project), "-");
  row("level", installed ? std::to_string(installed->level) : "-", "-");
  row("hardware level", "-", std::to_string(*lib.hardwareVersion));
  char size[16];
  std::snprintf(size, sizeof size, "0x%" PRIX32, *lib.flashSize);
  row("flash size", "-", size);
  row("interface level", "-", std::to_string(lib.swVersion()));
  std::printf(
      "(the library's description is the board and firmware it was built with; an update\n"
      " changes the flash column only)\n");
  if (!flash)
    std::printf("the flash could not be read: %s (%s)\n", lib.message, Hex32(readResult).c_str());
  else if (!installed)
    std::printf("the flash holds no identity block\n");
  char mark[12];
  std::snprintf(mark, sizeof mark, "is 0x%02X", state.mark ? *state.mark : 0);
  std::printf("update interrupted: %s (CMOS 0x6E %s%s)\n", state.Interrupted() ? "yes" : "no",
              state.mark ? mark : "unreadable", state.usMainSigned ? "" : ", FV_US_MAIN without its signature");
  std::printf("secure update: %s\n", !secure   ? "unknown (the board checks refused)"
                                     : *secure ? "offered"
                                               : "not offered");
  std::printf("lowest version: %s\n",
              floor ? (*floor + " (the firmware installs no capsule below it)").c_str() : "unknown (CMOS unreadable)");
  return EXIT_DONE;
}

int Check(const Options& o, std::vector<uint8_t>& capsule) {
  std::optional<Firmware> offered = FirmwareOfCapsule(capsule);
  uint32_t readResult;
  auto flash = ReadFlash(lib, readResult);
  std::optional<Firmware> installed = flash ? ReadFirmware(*flash) : std::nullopt;
  uint32_t result = lib.checkImage(capsule.data(), 0, o.flags);
  const char* order = Comparison(offered, installed);
  if (o.json) {
    json j = {{"result", result},
              {"code", Hex32(result)},
              {"message", lib.message},
              {"capsule", FirmwareJson(offered)},
              {"installed", FirmwareJson(installed)},
              {"comparison", order}};
    if (!result) j["blocks"] = *lib.blockCount;
    std::printf("%s\n", j.dump(2).c_str());
    return result ? EXIT_FAILED : EXIT_DONE;
  }
  int status = Report("check", result);
  if (!result) std::printf("blocks to process: %" PRIu32 "\n", *lib.blockCount);
  std::printf("capsule firmware: %s\ninstalled firmware: %s\n", Describe(offered).c_str(), Describe(installed).c_str());
  std::printf("the capsule is %s\n", !std::strcmp(order, "newer")   ? "newer than the installed firmware"
                                     : !std::strcmp(order, "older") ? "older than the installed firmware"
                                     : !std::strcmp(order, "same")  ? "the installed version"
                                                                    : "not comparable with the installed firmware");
  return status;
}

// The file as the history keeps it: a whole path, which stays true from any directory.
std::string WholePath(const std::string& path) {
#ifdef _WIN32
  char whole[MAX_PATH];
  return _fullpath(whole, path.c_str(), sizeof whole) ? whole : path;
#else
  char* whole = realpath(path.c_str(), nullptr);
  std::string out = whole ? whole : path;
  std::free(whole);
  return out;
#endif
}

// The history entry of one update or verify, kept in the state directory.
struct Entry : HistoryEntry {
  Entry(const std::string& command, const std::string& file, const std::vector<uint8_t>& bytes)
      : HistoryEntry(command, WholePath(file), bytes.data(), bytes.size()) {}
  void Finish(std::optional<uint32_t> result, const std::string& message) {
    HistoryEntry::Finish(result, message);
    std::string error, directory = StateDirectory(error);
    if (directory.empty() || !AppendHistory(directory, j, error))
      std::fprintf(stderr, "update: the history was not kept: %s\n", error.c_str());
  }
};

// How the command line goes on past a refusal: the option that allows what was refused.
const char* RefusalHint(Refusal refusal) {
  switch (refusal) {
    case Refusal::SameVersion: return "; --allow-reinstall installs it again";
    case Refusal::OlderVersion: return "; --allow-older installs it";
    case Refusal::ResumeWithSelectedRegions: return "; leave out --selected-regions";
    case Refusal::NoUsableBackup:
      return " (--backup FILE names one; --resume-without-backup goes on and may lose them)";
    case Refusal::FlashUnreadableForBackup: return "; --no-backup goes on without";
    case Refusal::BackupNotWritten: return " (--backup FILE puts it elsewhere)";
    default: return "";
  }
}

// The update as the command line shows it: the library's messages on standard output, the
// progress bar on standard error.
struct CommandLineEvents : UpdateEvents {
  void Note(const std::string& text) override { std::printf("%s\n", text.c_str()); }
  void Warning(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void Checked(uint32_t result, const std::string& message) override {
    if (result)
      std::printf("check: %s (0x%08" PRIX32 ")\n", message.c_str(), result);
    else
      std::printf("check: %s\n", message.c_str());
  }
  void BackedUp(const std::string& path) override { std::printf("backup: the flash saved to %s\n", path.c_str()); }
  bool WantsProgress() override { return progressOn; }
  void Writing(uint32_t blocks) override {
    std::fflush(stdout);  // what was said so far comes before the progress lines
    progress = Progress(stderr, StderrIsTerminal());
    progress.Start(blocks);
    lastRecord = {};
  }
  void Stepped(const HALVEK_PROGRESS_RECORD& record, uint32_t) override { OnProgress(&record); }
};

int Update(const Options& o, std::vector<uint8_t>& capsule) {
  UpdateRequest request;
  request.program = "update";
  request.file = WholePath(o.file);
  request.flags = o.flags;
  request.allowReinstall = o.allowReinstall;
  request.allowOlder = o.allowOlder;
  request.noBackup = o.noBackup;
  request.resumeWithoutBackup = o.resumeWithoutBackup;
  request.backup = o.backup;
  request.hint = RefusalHint;
  UpdatePlan plan = PlanUpdate(MakeUpdateBoard(), request, capsule, true);
  CommandLineEvents events;
  for (const std::string& note : plan.notes) events.Note(note);
  UpdateOutcome outcome = RunUpdate(MakeUpdateBoard(), plan, request, capsule, events);
  if (outcome.refused) {
    std::fflush(stdout);
    std::fprintf(stderr, "update: %s\n", outcome.reason.c_str());
    return EXIT_FAILED;
  }
  if (outcome.checkFailed) return EXIT_FAILED;
  progress.Finish(*outcome.result == 0);
  std::printf("update: %s (0x%08" PRIX32 ")\n", outcome.message.c_str(), *outcome.result);
  return *outcome.result ? EXIT_FAILED : EXIT_DONE;
}

int Verify(const Options& o, const std::vector<uint8_t>& file) {
  Entry entry("verify", o.file, file);
  Bytes rom(file);
  if (file.size() == CAPSULE_SIZE) {
    auto at = RomOffsetOfCapsule(file);
    if (!at) {
      std::fprintf(stderr, "update: %s: the capsule's image offset lies past its end\n", o.file.c_str());
      return EXIT_USAGE;
    }
    rom = rom.subspan(*at, IMAGE_SIZE);
  }
  uint32_t readResult;
  auto flash = ReadFlash(lib, readResult);
  if (!flash) {
    entry.Finish(readResult, lib.message);
    return Report("verify", readResult);
  }
  entry.j["before"] = entry.j["after"] = FirmwareJson(ReadFirmware(*flash));
  std::vector<RegionDifference> differences = CompareRegions(*flash, rom, ME_SIZE);
  int unexpected = 0;
  for (const auto& d : differences) unexpected += !d.expected;
  std::string verdict = unexpected ? "NOT VERIFIED: " + std::to_string(unexpected) + " region" +
                                         (unexpected > 1 ? "s differ" : " differs")
                                   : "VERIFIED";
  if (o.json) {
    json regions = json::array();
    for (const auto& d : differences)
      regions.push_back(
          {{"region", d.region}, {"offset", Hex32(d.first)}, {"expected", d.expected}, {"reason", d.reason}});
    std::printf("%s\n", json{{"file", o.file}, {"verified", unexpected == 0}, {"regions", regions}}.dump(2).c_str());
  } else {
    std::printf("verify: %s against the flash\n", o.file.c_str());
    for (const auto& d : differences)
      std::printf("  %-28s %s at 0x%06" PRIX32 "%s%s%s\n", d.region, d.expected ? "expected" : "DIFFERS ", d.first,
                  d.expected ? " (" : "", d.expected ? d.reason : "", d.expected ? ")" : "");
    std::printf("%s\n", verdict.c_str());
  }
  // The history keeps the verdict as the message; any unexpected difference is a failed result.
  std::snprintf(lib.message, 128, "%s", verdict.c_str());
  entry.Finish(unexpected ? 1 : 0, verdict);
  return unexpected ? EXIT_FAILED : EXIT_DONE;
}

int History(const Options& o) {
  std::string error, directory = StateDirectory(error);
  if (directory.empty()) {
    std::fprintf(stderr, "update: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  int unreadable = 0;
  std::vector<json> entries = ReadHistory(directory, unreadable);
  if (unreadable) std::fprintf(stderr, "update: %d line(s) of the history could not be read\n", unreadable);
  if (o.json) {
    std::printf("%s\n", json(entries).dump(2).c_str());
    return EXIT_DONE;
  }
  if (entries.empty()) {
    std::printf("no update or verify has run on this machine (%s)\n", directory.c_str());
    return EXIT_DONE;
  }
  auto version = [](const json& e, const char* key) {
    return e.contains(key) && e[key].is_object() ? e[key].value("version", "?") : std::string("-");
  };
  std::printf("%-20s  %-7s %-7s %-7s %-10s %8s  %s\n", "TIME", "COMMAND", "BEFORE", "AFTER", "RESULT", "SECONDS",
              "FILE / SHA-256 / MESSAGE");
  for (const json& e : entries) {
    std::printf("%-20s  %-7s %-7s %-7s %-10s %8.1f  %s\n", e.value("time", "?").c_str(),
                e.value("command", "?").c_str(), version(e, "before").c_str(), version(e, "after").c_str(),
                e.value("code", "?").c_str(), e.value("seconds", 0.0), e.value("file", "?").c_str());
    std::printf(
        "%-66s  %s\n%-66s  %s\n", "",
        (e.contains("sha256") && e["sha256"].is_string() ? e["sha256"].get<std::string>() : "(no digest)").c_str(), "",
        e.value("message", "").c_str());
  }
  return EXIT_DONE;
}

int SaveFlash(const char* what, const std::string& path) {
  uint32_t result;
  auto flash = ReadFlash(lib, result);
  if (!flash) return Report(what, result);
  std::string error;
  if (!WriteWholeFile(path, *flash, error)) {
    std::fprintf(stderr, "update: %s\n", error.c_str());
    return EXIT_FAILED;
  }
  if (!std::strcmp(what, "backup")) {
    std::printf("backup: the flash saved to %s; it holds firmware %s\n", path.c_str(),
                Describe(ReadFirmware(*flash)).c_str());
    return EXIT_DONE;
  }
  return Report(what, result);
}

int PreCheck(int type) {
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

int Run(CLI::App& app, Options& o) {
  // Bad input is told before the library sees anything.
  std::string command = app.get_subcommands().front()->get_name();
  std::vector<uint8_t> file;
  if ((command == "check" || command == "update" || command == "verify") &&
      !ReadInput(o.file, file, command == "verify"))
    return EXIT_USAGE;
  if (command == "history") return History(o);

  if (!Load(lib)) return EXIT_NO_BOARD;
  *lib.callerId = DEFAULT_CALLER;
  if (!o.callerId.empty()) ParseNumber(o.callerId, *lib.callerId);
  if (command == "info") return Info(o);
  if (command == "check") return Check(o, file);
  if (command == "update") return Update(o, file);
  if (command == "verify") return Verify(o, file);
  if (command == "backup" || command == "read-back") return SaveFlash(command.c_str(), o.file);
  return PreCheck(o.preCheckType);
}

}  // namespace

// The first word that is neither an option nor an option's value, when it names no command:
// "unknown command 'updat'; did you mean 'update'?". Empty when the parser may go on.
std::string UnknownCommand(CLI::App& app, int argc, char** argv) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--help" || word == "-h" || word == "--version") return "";
    if (word == "--caller-id" || word == "--flags") {
      ++i;
      continue;
    }
    if (word[0] == '-') continue;
    if (std::find(names.begin(), names.end(), word) != names.end()) return "";
    return tool_command_line::UnknownCommand(word, names);
  }
  return "";
}

namespace {
int Run(int argc, char** argv) {
  hostfs::binaryStandardOutput();
  Options o;
  CLI::App app{"Checks, backs up and installs the board's firmware through the update library.", "update"};
  app.set_version_flag("--version", TOOL_VERSION);
  // A Unix path under Wine starts with '/': never an option here.
  app.allow_windows_style_options(false);
  app.require_subcommand(1, 1);
  app.fallthrough();
  app.option_defaults()->always_capture_default(false);
  app.add_option("--caller-id", o.callerId, "identifier of the calling tool (default 0x0100)")->type_name("N");
  app.add_option("--flags", o.rawFlags, "add raw flag bits")->type_name("N");
  for (const FlagOption& f : FLAG_OPTIONS)
    app.add_flag_callback(
        f.name, [&o, bit = f.bit] { o.flags |= bit; }, f.help);
  app.add_flag("--no-progress", o.noProgress, "no progress bar");
  app.footer(
      "N is decimal or 0x-prefixed hexadecimal. The library's own message is printed after each call.\n"
      "The history and the automatic backup live in $XDG_STATE_HOME/kestrel-update (~/.local/state/kestrel-update;\n"
      "under Windows the local application data folder's kestrel-update), or in $KESTREL_UPDATE_STATE.\n"
      "An update the board reports unfinished (CMOS 0x6E, FV_US_MAIN unsigned) is resumed; the firmware puts\n"
      "back the board's serial and NVRAM records it kept when the update began.\n"
      "exit status: 0 done, 1 refused or failed, 2 bad usage or bad input, 3 the update library did not load\n"
      "or the board could not be started");

  app.add_subcommand("info", "the installed firmware beside what the library describes, the board's state");
  CLI::App* check =
      app.add_subcommand("check", "validate a capsule against the board and compare its version (writes nothing)");
  CLI::App* update = app.add_subcommand("update", "back up the flash, then validate and write a capsule's image");
  CLI::App* verify = app.add_subcommand("verify", "compare the flash with an image or capsule, region by region");
  app.add_subcommand("history", "the updates and verifies this tool ran on this machine");
  CLI::App* backup = app.add_subcommand("backup", "save the current flash (16 MB) to FILE");
  CLI::App* readBack =
      app.add_subcommand("read-back", "save the current flash (16 MB) to FILE, with the library's message");
  CLI::App* pre =
      app.add_subcommand("pre-check", "the platform's pre-update questions (1 ME version, 2, 3 setup option)");
  // Before or after the command, as git takes its global options.
  app.add_flag("--json", o.json, "machine-readable output (info, check, verify, history)");
  for (CLI::App* c : {check, update}) c->add_option("CAPSULE", o.file, "the firmware capsule")->required();
  verify->add_option("FILE", o.file, "a ROM image or a capsule")->required();
  for (CLI::App* c : {backup, readBack}) c->add_option("FILE", o.file, "where the flash goes")->required();
  pre->add_option("TYPE", o.preCheckType, "1, 2 or 3 (all three without TYPE)")->check(CLI::Range(1, 3));
  update->add_flag("--allow-reinstall", o.allowReinstall, "install a capsule of the version installed");
  update->add_flag("--allow-older", o.allowOlder, "install a capsule older than the installed firmware");
  update->add_option("--backup", o.backup, "the flash backup to write before the update, or to resume from")
      ->type_name("FILE");
  update->add_flag("--no-backup", o.noBackup, "write no backup before the update");
  update->add_flag("--resume-without-backup", o.resumeWithoutBackup,
                   "resume an interrupted update even without a backup of the board's data");

  if (std::string unknown = UnknownCommand(app, argc, argv); !unknown.empty()) return Usage(unknown);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return Usage(e.what());
  }
  std::string command = app.get_subcommands().front()->get_name();
  if (o.json && command != "info" && command != "check" && command != "verify" && command != "history")
    return Usage("--json is for info, check, verify and history; " + command + " prints text only");
  uint32_t v;
  if (!o.callerId.empty() && !ParseNumber(o.callerId, v)) return Usage("--caller-id needs a number");
  for (const std::string& f : o.rawFlags) {
    if (!ParseNumber(f, v)) return Usage("--flags needs a number");
    o.flags |= v;
  }
  progressOn = !o.noProgress;
  try {
    return Run(app, o);
  } catch (const std::exception& e) {  // natively the board runs in this process
    std::fprintf(stderr, "update: board: %s\n", e.what());
    return EXIT_NO_BOARD;
  }
}
}  // namespace

// Whatever a step throws ends the program with its message and a failure, not an abort.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update: %s\n", e.what());
    return EXIT_FAILED;
  }
}

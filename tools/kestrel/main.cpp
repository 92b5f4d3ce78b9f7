// The host tool: lists, reads and writes the library's items through the registrar, as a host
// program does, watches the sensors, and keeps the settings in profiles. Natively the library is
// linked in and its entry point run here, as the loader would; the Windows program loads
// Kestrel.dll and finds the registrar's calls by name.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hostfs/binary_output.h"
#include "tools/command_line/command_words.h"
#include "tools/kestrel/checks.h"
#include "tools/kestrel/items_view.h"
#include "tools/kestrel/profile.h"
#include "tools/kestrel/registrar.h"
#include "tools/kestrel/serve/metrics.h"
#include "tools/kestrel/serve/serve.h"
#include "tools/kestrel/watch.h"
#include "user_state.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>

#include <thread>

#include "win32/kernel32.h"
#endif

namespace {

using namespace kestrel_tool;

using tool_command_line::EXIT_DONE, tool_command_line::EXIT_USAGE, tool_command_line::EXIT_NO_LIBRARY;
constexpr int EXIT_ITEM_FAILED = tool_command_line::EXIT_FAILED;

const char* const DESCRIPTION =
    "Reads and writes the board's items (settings, tuning, fans, sensors, lighting), watches the\n"
    "sensors and keeps the settings in profiles.";

// Shown in the help of get and set and at the foot of the main help. The groups are written out by
// hand here, while List's refusal takes them from GroupNames(), so a change of groups has to be
// repeated here.
const char* const ITEM_SYNTAX =
    "ITEM is an item's id in hexadecimal (as list shows it), its name in any case, or GROUP:NAME\n"
    "for a name that several items share (CPU Fan: fans:CPU Fan or sensors:CPU Fan). Groups:\n"
    "interface, tuning, fans, sensors, preset, power, vrm, boot, watchdog, lighting, or a number.\n"
    "VALUE is a decimal or 0x-prefixed hexadecimal number (the raw value), a reading with its\n"
    "unit for an item that has one (49x, 1.25V, 1250mV, -50mV, 100MHz), or an option's text (any\n"
    "case) as list shows it. An item whose value is a list of settings (the CPU voltages) takes\n"
    "SETTING=VALUE pairs separated by commas: offset=-50mV,target=1.25V,mode=override\n"
    "(target=none: no target).";

const char* const EXIT_STATUS =
    "exit status: 0 done, 1 an item reported a failure or read back other than written (watch: a\n"
    "reading failed; export: the file could not be written), 2 bad usage or a value or profile\n"
    "refused (nothing written), 3 the library did not load";

struct Options {
  bool trace = false, json = false;
  // list
  std::vector<std::string> groups;
  std::string pattern;
  bool writable = false, readout = false;
  // get, set
  std::vector<std::string> words;
  bool save = false, apply = false, dryRun = false;
  // watch
  double interval = 2;
  uint64_t count = 0;
  bool once = false;
  std::string log;  // watch --log: the samples as CSV
  // export, import, diff
  std::string file;
  // metrics
  std::string textfile, history;
  kestrel_serve::ServeOptions serve;
};

// A command whose help ends with its details and the exit status.
CLI::App* Command(CLI::App& app, const char* name, const char* summary, const std::string& details) {
  CLI::App* command = app.add_subcommand(name, summary);
  command->footer(details + "\n\n" + EXIT_STATUS);
  return command;
}

// Returns the exit status so that a caller can report and leave in one statement. Messages go to
// standard error, which keeps JSON on standard output parseable.
int Usage(const std::string& message) {
  std::fprintf(stderr, "kestrel: %s\nTry 'kestrel --help'.\n", message.c_str());
  return EXIT_USAGE;
}

// A refused value or profile: nothing was written.
int Refuse(const std::string& message) {
  // Same status as Usage, but without the pointer to --help, because the command line itself was
  // well formed.
  std::fprintf(stderr, "kestrel: %s\n", message.c_str());
  return EXIT_USAGE;
}

int ItemFailed(const Item& item, int32_t status) {
  std::fprintf(stderr, "kestrel: item %s reported %s\n", Hex8(item.info.id).c_str(),
               FailureReason(item.info, status).c_str());
  return EXIT_ITEM_FAILED;
}

void PrintLine(const std::string& line) {
  // The line goes out through fputs and not as a printf format, so a percent sign in an item's
  // name or value prints as it is.
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

std::string ItemLine(const Item& item, const Reading& reading) {
  return Hex8(item.info.id) + "  " + NameOf(item.info) + "  " + TextValue(item.info, reading);
}

int List(const Registrar& r, const std::vector<Item>& items, const Options& o) {
  ListFilter filter;
  for (const std::string& g : o.groups) {
    uint32_t group = 0;
    if (!ParseGroup(g, group)) return Usage("no group '" + g + "' (" + GroupNames() + ", or a number)");
    filter.groups.push_back(group);
  }
  filter.pattern = o.pattern;
  filter.writable = o.writable;
  filter.readout = o.readout;
  std::vector<const Item*> shown;
  for (const Item& item : items)
    if (Matches(filter, item.info)) shown.push_back(&item);
  // The name and values columns are as wide as their longest text, so the columns stay aligned.
  size_t nameWidth = 4, valuesWidth = 6;
  for (const Item* item : shown) {
    nameWidth = std::max(nameWidth, NameOf(item->info).size());
    valuesWidth = std::max(valuesWidth, ValuesText(item->info).size());
  }
  if (o.json) {
    std::printf("[\n");
  } else {
    std::printf("%-8s  %s  %-20s  %s  %s\n", "ID", PadRight("NAME", nameWidth).c_str(), "FLAGS",
                PadRight("VALUES", valuesWidth).c_str(), "VALUE");
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const Item& item = *shown[i];
    Reading reading = Read(r, item);
    if (o.json) {
      std::printf("  %s%s\n", Dump(ItemJson(item.info, reading, true)).c_str(), i + 1 < shown.size() ? "," : "");
    } else {
      std::string name = item.info.name ? item.info.name : "-";
      std::printf("%s  %s  %-20s  %s  %s\n", Hex8(item.info.id).c_str(), PadRight(name, nameWidth).c_str(),
                  FlagsText(item.info.flags).c_str(), PadRight(ValuesText(item.info), valuesWidth).c_str(),
                  TextValue(item.info, reading).c_str());
    }
  }
  if (o.json) std::printf("]\n");
  return EXIT_DONE;
}

// Finds every item named before anything is read, so that a typo reads nothing.
bool FindAll(const std::vector<Item>& items, const std::vector<std::string>& keys, size_t stride,
             std::vector<const Item*>& found, std::string& error) {
  // The stride skips the values between the keys: get passes 1, set passes 2 and so looks up words
  // 0, 2, 4. found[i] therefore belongs to keys[i * stride], and an item named twice appears
  // twice.
  for (size_t k = 0; k < keys.size(); k += stride) {
    Lookup lookup = FindItem(items, keys[k]);
    // The comma operator stores the message first, then yields false as the result.
    if (!lookup.item) return error = lookup.error, false;
    found.push_back(lookup.item);
  }
  return true;
}

int Get(const Registrar& r, const std::vector<Item>& items, const Options& o) {
  std::vector<const Item*> found;
  std::string error;
  if (!FindAll(items, o.words, 1, found, error)) return Usage(error);
  // A failed reading sets this to 1 and later successes leave it there, so the remaining items are
  // still read and printed.
  int code = EXIT_DONE;
  for (const Item* item : found) {
    Reading reading = Read(r, *item);
    PrintLine(o.json ? Dump(ItemJson(item->info, reading, false)) : ItemLine(*item, reading));
    if (!Succeeded(reading.status)) code = ItemFailed(*item, reading.status.status);
  }
  return code;
}

// Every pair is checked before the first write: the items exist, take values, and take these.
int Set(const Registrar& r, const std::vector<Item>& items, const Options& o) {
  if (o.words.size() % 2) return Usage("set takes items and values: set ITEM VALUE [ITEM VALUE ...]");
  std::vector<const Item*> found;
  std::string error;
  if (!FindAll(items, o.words, 2, found, error)) return Usage(error);
  std::vector<Check> checks;
  for (size_t i = 0; i < found.size(); ++i) {
    const Item& item = *found[i];
    // A list item's settings are checked against the ranges it reports with them.
    std::vector<SUB_ITEM_INFO> list;
    if (IsList(item.info) && NotWritable(item.info).empty()) {
      Reading now = Read(r, item);
      if (!Succeeded(now.status)) return ItemFailed(item, now.status.status);
      list = now.list;
    }
    checks.push_back(CheckText(item.info, o.words[2 * i + 1], list));
    if (!checks.back().ok) return Refuse(checks.back().error);
  }
  uint32_t operation = (o.save ? ITEM_OP_SAVE : 0) | (o.apply ? ITEM_OP_APPLY : 0);
  int code = EXIT_DONE;
  for (size_t i = 0; i < found.size(); ++i) {
    const Item& item = *found[i];
    const Check& c = checks[i];
    ITEM_STATUS s = IsList(item.info) ? WriteList(r, item, c.pairs, operation) : Write(r, item, c.value, operation);
    if (!Succeeded(s)) {
      Reading failed{s, {}};
      PrintLine(o.json ? Dump(ItemJson(item.info, failed, false)) : ItemLine(item, failed));
      // The pairs after a failed one are not written: they may depend on it.
      return ItemFailed(item, s.status);
    }
    // What the item holds now, as the next get would show it in this process; a staged ratio
    // reads for the group selected at the time, so it shows what was sent.
    Reading now = Staged(item.info.id) ? Reading{s, {}} : Read(r, item);
    if (!Succeeded(now.status)) now = {s, {}};
    std::string effect = EffectOf(item.info, operation);
    bool differs = ReadsBackWritten(item.info, operation) && !Staged(item.info.id) && HasValue(now) &&
                   (IsList(item.info) ? ListDiffers(now, c.pairs) : now.status.value != c.value);
    if (o.json) {
      nlohmann::ordered_json j = ItemJson(item.info, now, false);
      j["effect"] = effect;
      if (differs) j["readBack"] = "differs from the value written";
      PrintLine(Dump(j));
    } else {
      PrintLine(ItemLine(item, now));
      PrintLine("  " + effect);
    }
    if (differs) {
      std::fprintf(stderr, "kestrel: item %s reads back %s after the write, not what was asked\n",
                   Hex8(item.info.id).c_str(), TextValue(item.info, now).c_str());
      code = EXIT_ITEM_FAILED;
    }
  }
  return code;
}

// The handler does nothing but set this flag, in the type the language allows a signal handler to
// write; Watch and WaitInterval poll it.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

// Decides whether Watch may send its screen-clearing sequence, which would only be clutter in a
// pipe or a file.
bool ToTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout));
#else
  return isatty(STDOUT_FILENO);
#endif
}

// Waits one interval in slices, so that Ctrl-C ends the wait at once. Natively the board's clock
// moves with it, so that fans and temperatures change between samples.
void WaitInterval(uint32_t milliseconds) {
  // Slices are at most 50 ms and the flag is tested before each one. A wait of 120 ms runs as 50,
  // 50 and 20.
  for (uint32_t waited = 0; waited < milliseconds && !g_interrupted;) {
    uint32_t slice = milliseconds - waited < 50 ? milliseconds - waited : 50;
#ifdef _WIN32
    Sleep(slice);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    // Both calls are needed natively: the one above lets real time pass, this one moves the
    // board's clock by the same slice.
    Sleep(slice);
#endif
    waited += slice;
  }
}

int Watch(const Registrar& r, const std::vector<Item>& items, const Options& o) {
  SensorWatch watch(r, items);
  if (watch.Empty()) {
    std::fprintf(stderr, "kestrel: the library registered no sensor\n");
    return EXIT_ITEM_FAILED;
  }
  uint64_t count = o.once ? 1 : o.count;
  // Every sample is flushed as it is written, so that a cut loses one row at most.
  std::FILE* log = nullptr;
  if (!o.log.empty()) {
    log = std::fopen(o.log.c_str(), "wb");
    if (!log || std::fputs(CsvHeader(watch.Rows()).c_str(), log) < 0 || std::fflush(log)) {
      if (log) std::fclose(log);
      std::fprintf(stderr, "kestrel: cannot write %s\n", o.log.c_str());
      return EXIT_ITEM_FAILED;
    }
  }
  std::signal(SIGINT, OnInterrupt);
  bool inPlace = !o.json && ToTerminal(), ok = true;
  for (uint64_t n = 1; !g_interrupted; ++n) {
    ok = watch.Sample() && ok;
    std::string out;
    if (o.json) {
      out = Dump(SampleJson(watch.Rows(), n)) + "\n";
    } else {
      // Home and clear, as watch(1) redraws its screen; into a pipe, one sample after another.
      out = inPlace ? "\033[H\033[2J" : n > 1 ? "\n" : "";
      out += SampleText(watch.Rows(), n, o.interval);
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (log && (std::fputs(CsvRow(watch.Rows(), now).c_str(), log) < 0 || std::fflush(log))) {
      std::fclose(log);
      std::fprintf(stderr, "kestrel: cannot write %s\n", o.log.c_str());
      return EXIT_ITEM_FAILED;
    }
    if (count && n >= count) break;
    WaitInterval(static_cast<uint32_t>(o.interval * 1000));
  }
  if (log) std::fclose(log);
  return ok ? EXIT_DONE : EXIT_ITEM_FAILED;
}

int Export(const Registrar& r, const std::vector<Item>& items, const Options& o) {
  nlohmann::ordered_json profile = ExportProfile(r, items);
  std::string text = profile.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  if (o.file == "-") {
    std::fputs(text.c_str(), stdout);
    return EXIT_DONE;
  }
  std::ofstream out(o.file, std::ios::binary);
  if (!(out << text) || !out.flush()) {
    std::fprintf(stderr, "kestrel: cannot write %s\n", o.file.c_str());
    return EXIT_ITEM_FAILED;
  }
  std::fprintf(stderr, "kestrel: %zu items written to %s\n", profile["items"].size(), o.file.c_str());
  return EXIT_DONE;
}

bool LoadProfile(const std::string& file, nlohmann::ordered_json& profile, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return error = "cannot open " + file, false;
  // The last argument turns exceptions off: bad syntax gives a discarded value, tested next. Only
  // the syntax is judged here; PlanProfile judges the contents.
  profile = nlohmann::ordered_json::parse(in, nullptr, false);
  if (profile.is_discarded()) return error = file + " is not JSON", false;
  return true;
}

// The differences a profile makes, refused as a whole when any entry is; false when refused.
bool Plan(const Registrar& r, const std::vector<Item>& items, const std::string& file, ProfilePlan& plan,
          std::string& error) {
  nlohmann::ordered_json profile;
  if (!LoadProfile(file, profile, error)) return false;
  plan = PlanProfile(r, items, profile);
  // The planner collects its errors, so the message can name every refused entry at once and not
  // just the first.
  if (plan.errors.empty()) return true;
  error = file + " is refused, nothing written:";
  for (const std::string& e : plan.errors) error += "\n  " + e;
  return false;
}

// Shared by diff and the dry run of import; verb ends the summary, as in "3 items differ from the
// profile". JSON output gets no summary.
void ShowChanges(const ProfilePlan& plan, bool json, const char* verb) {
  for (const ProfileChange& c : plan.changes) {
    if (json) {
      // The library turns a list of pairs with string keys into an object, and ordered_json keeps
      // the keys in the order written here.
      PrintLine(
          Dump({{"id", Hex8(c.item->info.id)}, {"name", NameOf(c.item->info)}, {"now", c.now}, {"profile", c.wanted}}));
    } else {
      PrintLine(Hex8(c.item->info.id) + "  " + NameOf(c.item->info) + "  " + c.now + " -> " + c.wanted);
    }
  }
  if (!json)
    std::fprintf(stderr, "kestrel: %zu item%s %s\n", plan.changes.size(), plan.changes.size() == 1 ? "" : "s", verb);
}

int Diff(const Registrar& r, const std::vector<Item>& items, const Options& o) {
  ProfilePlan plan;
  std::string error;
  if (!Plan(r, items, o.file, plan, error)) return Refuse(error);
  ShowChanges(plan, o.json, plan.changes.size() == 1 ? "differs from the profile" : "differ from the profile");
  return EXIT_DONE;
}

std::string Items(size_t n) { return std::to_string(n) + (n == 1 ? " item" : " items"); }

// "nothing written: 2 items differ; --save writes them", or what was written and what was not.
std::string ImportSummary(size_t written, size_t unsaved, size_t unapplied) {
  size_t left = unsaved + unapplied;
  std::string flags =
      std::string(unsaved ? "--save" : "") + (unsaved && unapplied ? " and " : "") + (unapplied ? "--apply" : "");
  std::string them = left == 1 ? "it" : "them";
  std::string writes = unsaved && unapplied ? " write " : " writes ";
  if (!written && left)
    return "kestrel: nothing written: " + Items(left) + (left == 1 ? " differs; " : " differ; ") + flags + writes +
           them + "\n";
  return "kestrel: " + Items(written) + " written" +
         (left ? "; " + Items(left) + " not written: " + flags + writes + them : "") + "\n";
}

int Import(const Registrar& r, const std::vector<Item>& items, const Options& o) {
  ProfilePlan plan;
  std::string error;
  if (!Plan(r, items, o.file, plan, error)) return Refuse(error);
  if (o.dryRun) {
    ShowChanges(plan, o.json, "would be written (dry run: nothing written)");
    return EXIT_DONE;
  }
  uint32_t operation = (o.save ? ITEM_OP_SAVE : 0) | (o.apply ? ITEM_OP_APPLY : 0);
  size_t written = 0, unsaved = 0, unapplied = 0;
  for (const ProfileChange& c : plan.changes) {
    const Item& item = *c.item;
    ITEM_STATUS s = IsList(item.info) ? WriteList(r, item, c.pairs, operation) : Write(r, item, c.value, operation);
    std::string effect = Succeeded(s) ? EffectOf(item.info, operation) : FailureReason(item.info, s.status);
    if (o.json) {
      PrintLine(Dump({{"id", Hex8(item.info.id)},
                      {"name", NameOf(item.info)},
                      {"was", c.now},
                      {"now", c.wanted},
                      {"status", s.status},
                      {"effect", effect}}));
    } else {
      PrintLine(Hex8(item.info.id) + "  " + NameOf(item.info) + "  " + c.now + " -> " + c.wanted);
      PrintLine("  " + effect);
    }
    if (!Succeeded(s)) {
      std::fprintf(stderr, "kestrel: %zu of %zu items written; stopped at %s\n", written, plan.changes.size(),
                   Hex8(item.info.id).c_str());
      return ItemFailed(item, s.status);
    }
    // What the options let the item do: a setting is stored only with --save, a voltage put
    // into effect only with --apply.
    if (ReadsBackWritten(item.info, operation))
      ++written;
    else if (ReadsBackWritten(item.info, operation | ITEM_OP_SAVE))
      ++unsaved;
    else
      ++unapplied;
  }
  if (!o.json) std::fputs(ImportSummary(written, unsaved, unapplied).c_str(), stderr);
  return EXIT_DONE;
}

// One scrape's text on standard output, or into DIR/kestrel.prom through a temporary file, so
// that the textfile collector never reads half of it.
int Metrics(const Registrar& r, const std::vector<Item>& items, const Options& o) {
  std::string history = o.history, error;
  if (history.empty()) {
    std::string directory = update_tool::StateDirectory(error);
    if (directory.empty()) return Refuse("no history file: " + error + "; name one with --history");
    history = update_tool::HistoryPath(directory);
  }
  std::mutex lock;
  kestrel_serve::BoardMetrics metrics({r, items, lock, nullptr, nullptr, history});
  std::string text = metrics.Scrape();
  if (o.textfile.empty()) {
    std::fputs(text.c_str(), stdout);
    return EXIT_DONE;
  }
  std::string path = o.textfile + "/kestrel.prom";
  if (!update_tool::WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()), error)) return Refuse(error);
  return EXIT_DONE;
}

// The commands, as the command line knows them.
struct Commands {
  CLI::App *list, *get, *set, *watch, *exportCommand, *import, *diff, *metrics, *serve;
};

Commands AddCommands(CLI::App& app, Options& o) {
  Commands c{};
  c.list = Command(app, "list", "every registered item: id, name, flags, the values it takes, value",
                   "With filters, only the items that pass all of them.");
  c.list->add_option("--group", o.groups, "only the items of these groups (by name or number)")->type_name("GROUP");
  c.list->add_option("--name", o.pattern, "only names that match (* ? [...], any case; no wildcard: contain it)")
      ->type_name("PATTERN");
  c.list->add_flag("--writable", o.writable, "only the items set takes values for");
  c.list->add_flag("--readout", o.readout, "only the readouts: the sensors watch shows, and the default core ratio");

  c.get = Command(app, "get", "read items", ITEM_SYNTAX);
  c.get->add_option("ITEM", o.words, "the items to read, in order")->required();

  c.set = Command(
      app, "set", "check values, then write them",
      std::string("Writes the items in order, in one load of the library, once every value has been checked: a\n"
                  "value an item does not take, or an item that takes none (read-only, a readout), is refused\n"
                  "naming what it takes, and nothing is written. Stops at the first item that fails. Each\n"
                  "item's line says what the write did: applied to the hardware now, saved for the next\n"
                  "start, or nothing yet (and which option does it). Core ratios: the group's core select,\n"
                  "the ratio, then select 255 and the ratio again to commit what was staged.\n\n") +
          ITEM_SYNTAX);
  c.set->add_option("ITEM VALUE", o.words, "items and their values")->required();
  c.set->add_flag("--save", o.save, "store the values for the next start");
  c.set->add_flag("--apply", o.apply, "put the values into effect in the hardware now (tuning items)");

  c.watch = Command(app, "watch", "the sensors, their limits, minimum and maximum",
                    "Every sensor (temperatures, fan speeds with each fan's mode, voltages) with its limits, ALARM\n"
                    "(a temperature above its high limit, a voltage outside its limits, the CPU fan or a fan seen\n"
                    "turning below its minimum; an empty fan header shows (no fan)), and the minimum and maximum\n"
                    "since the start; redrawn in place every SECONDS on a terminal, one sample after another\n"
                    "into a pipe, until Ctrl-C or N samples. A reading that fails shows -- with its reason and\n"
                    "makes the exit status 1. --log FILE writes the samples as CSV: a header row with each\n"
                    "sensor's name and unit, then a row per sample with its time (ISO 8601, UTC); a failed\n"
                    "reading is an empty field.");
  c.watch->add_option("--interval,-n", o.interval, "seconds between samples (0.01 to 86400, default 2)")
      ->check(CLI::Range(0.01, 86400.0).description(""))
      ->type_name("SECONDS");
  c.watch->add_option("--count", o.count, "stop after N samples")
      ->check(CLI::Range(uint64_t(1), UINT64_MAX).description(""))
      ->type_name("N");
  c.watch->add_flag("--once", o.once, "one sample");
  c.watch->add_option("--log", o.log, "also write every sample to FILE as CSV, flushed per sample")->type_name("FILE");

  c.exportCommand = Command(app, "export", "write the settings to a profile",
                            "Writes every item that takes a value (id, name, raw value and reading) to FILE as JSON;\n"
                            "- writes to standard output.");
  c.exportCommand->add_option("FILE", o.file, "the profile to write")->required();
  c.import = Command(app, "import", "put a profile's settings back",
                     "Shows what the profile changes, checks every value, then writes the changed items in the\n"
                     "catalogue's order. A profile of another board, or naming items this board lacks or that\n"
                     "take no value, is refused with the items named, and nothing is written.");
  c.import->add_option("FILE", o.file, "the profile to read")->required()->check(CLI::ExistingFile);
  c.import->add_flag("--save", o.save, "store the values for the next start");
  c.import->add_flag("--apply", o.apply, "put the values into effect in the hardware now (tuning items)");
  c.import->add_flag("--dry-run", o.dryRun, "show the differences and write nothing");
  c.diff = Command(app, "diff", "show what differs from a profile",
                   "Lists the items whose values differ from the profile's: now -> profile.");
  c.diff->add_option("FILE", o.file, "the profile to compare with")->required()->check(CLI::ExistingFile);
  c.metrics = Command(app, "metrics", "the board's metrics for Prometheus, once",
                      "One sample of the sensors (as watch --once takes it) and the firmware's state in Prometheus's\n"
                      "text format, as kestrel serve answers GET /metrics: on standard output, or with --textfile\n"
                      "into DIR/kestrel.prom (written whole, then renamed) for the node exporter's textfile\n"
                      "collector. A reading that fails is left out and counted in kestrel_sensor_read_errors_total;\n"
                      "the exit status stays 0 once the text is out.");
  c.metrics->add_option("--textfile", o.textfile, "write DIR/kestrel.prom instead of standard output")
      ->type_name("DIR")
      ->check(CLI::ExistingDirectory.description(""));
  c.metrics->add_option("--history", o.history, "the update history counted (default: the updater's history)")
      ->type_name("FILE");
  c.serve = app.add_subcommand("serve", "the board's dashboard in a browser and its JSON API");
  c.serve->footer(
      "Serves the board's dashboard: live sensors, fans, settings and tuning, firmware update, and its JSON API\n"
      "under /api/v1, and the board's metrics for Prometheus at /metrics (read only, no token). The first line\n"
      "printed is the page's URL with the token every change needs; then one line per request answered. Ctrl-C\n"
      "or SIGTERM stops it, after an update in hand has finished.\n\n"
      "exit status: 0 stopped, 1 the server could not start (no history file, cannot listen), 2 bad usage,\n"
      "3 the library did not load");
  c.serve->add_option("--port", o.serve.port, "TCP port (0: any free one)")->capture_default_str()->type_name("N");
  c.serve->add_option("--listen", o.serve.listen, "address to listen on; other machines reach the board only when told")
      ->capture_default_str()
      ->type_name("ADDRESS");
  c.serve
      ->add_option("--history", o.serve.history,
                   "file the firmware updates made here are recorded in (default: the updater's history)")
      ->type_name("FILE");
  return c;
}

// The global options, then every command.
Commands BuildCommandLine(CLI::App& app, Options& o) {
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", "kestrel " PROJECT_VERSION, "the tool's version");
  app.require_subcommand(1, 1);
  // A path such as /tmp/profile.json is a file, not a Windows-style option.
  app.allow_windows_style_options(false);
  app.fallthrough();
  app.add_flag("--trace", o.trace, "print the library's trace lines on standard error as they happen");
  app.add_flag("--json", o.json,
               "machine-readable output (JSON; one object per line for get, set, watch, diff and import)");
  Commands commands = AddCommands(app, o);
  app.footer(std::string(ITEM_SYNTAX) + "\n\n" + EXIT_STATUS);
  return commands;
}

// The command is the first word that is no option (the global options take no values). Refuses
// a missing or unknown command with its own message; -1 when the command line goes on to the
// parser.
int CheckCommandWord(CLI::App& app, int argc, char** argv) {
  std::string commands;
  std::vector<std::string> names;
  bool asked = false;
  for (const CLI::App* command : app.get_subcommands({})) {
    commands += (commands.empty() ? "" : ", ") + command->get_name();
    names.push_back(command->get_name());
  }
  for (int i = 1; i < argc; ++i)
    asked =
        asked || !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--version");
  int first = 1;
  while (first < argc && argv[first][0] == '-') ++first;
  if (!asked && first >= argc) return Usage("no command given (" + commands + ")");
  if (!asked && app.get_subcommands([&](CLI::App* c) { return c->check_name(argv[first]); }).empty())
    return Usage(tool_command_line::UnknownCommand(argv[first], names));
  return -1;
}

// Help and the version are answered here; -1 when a command is to run.
int Parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return EXIT_DONE;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return EXIT_DONE;
  } catch (const CLI::CallForVersion&) {
    std::cout << "kestrel " PROJECT_VERSION "\n";
    return EXIT_DONE;
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  return -1;
}

int Run(const Commands& c, const Options& o) {
  // The dashboard loads the library itself, once it listens: a server that cannot start says so
  // first.
  if (c.serve->parsed()) {
    if (o.json) return Usage("--json is for list, get, set, watch, diff and import; serve prints text only");
    return kestrel_serve::Serve(o.serve, o.trace);
  }
  Registrar r{};
  std::string error;
  if (!LoadCatalogue(o.trace, r, error)) {
    std::fprintf(stderr, "kestrel: %s\n", error.c_str());
    return EXIT_NO_LIBRARY;
  }
  std::vector<Item> items = Describe(r);
  if (c.list->parsed()) return List(r, items, o);
  if (c.get->parsed()) return Get(r, items, o);
  if (c.set->parsed()) return Set(r, items, o);
  if (c.watch->parsed()) return Watch(r, items, o);
  if (c.exportCommand->parsed()) return Export(r, items, o);
  if (c.import->parsed()) return Import(r, items, o);
  if (c.metrics->parsed()) return Metrics(r, items, o);
  return Diff(r, items, o);
}

}  // namespace

namespace {
int Run(int argc, char** argv) {
  hostfs::binaryStandardOutput();
  Options o;
  CLI::App app(DESCRIPTION, "kestrel");
  Commands commands = BuildCommandLine(app, o);
  if (int refused = CheckCommandWord(app, argc, argv); refused >= 0) return refused;
  if (int answered = Parse(app, argc, argv); answered >= 0) return answered;
  return Run(commands, o);
}
}  // namespace

// Whatever a step throws ends the program with its message and a failure, not an abort.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel: %s\n", e.what());
    return tool_command_line::EXIT_FAILED;
  }
}

// The host tool: lists, reads and writes the library's items through the registrar, as a host
// program does. Natively the library is linked in and its entry point run here, as the loader
// would; the Windows program loads Kestrel.dll and finds the registrar's enumeration by name.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "brisol.h"
#include "kestrel/items/item_records.h"
#include "tools/kestrel/serve/serve.h"
#include "tools/kestrel/units.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "halvek_board.h"
#include "kestrel/items/entry.h"
#include "win32/kernel32.h"
#include "win32/trace_sink.h"
#endif

namespace {

using kestrel_tool::FormatNumber;
using kestrel_tool::FormatReading;
using kestrel_tool::ItemUnit;
using kestrel_tool::ReadingParse;
using kestrel_tool::UnitOf;

constexpr int EXIT_DONE = 0, EXIT_ITEM_FAILED = 1, EXIT_USAGE = 2, EXIT_NO_LIBRARY = 3;

const char* const HELP =
    "usage: kestrel [--trace] [--json] COMMAND\n"
    "\n"
    "Reads and writes the board's items (settings, tuning, fans, sensors, lighting).\n"
    "\n"
    "commands:\n"
    "  list                         every registered item: id, name, flags, range or options, value\n"
    "  get ID|NAME                  read one item\n"
    "  set ID|NAME VALUE [ID|NAME VALUE ...] [--save] [--apply]\n"
    "                               write items, in order, in one load of the library; --save\n"
    "                               stores the values, --apply puts them into effect in the\n"
    "                               hardware now; stops at the first item that fails. Core\n"
    "                               ratios: the group's core select, the ratio, then select 255\n"
    "                               and the ratio again to commit what was staged\n"
    "  watch [--interval SECONDS] [--count N] [--once]\n"
    "                               the sensors (temperatures, fan speeds with each fan's mode,\n"
    "                               voltages) refreshed in place every SECONDS (default 2) until\n"
    "                               Ctrl-C or N samples;\n"
    "                               --once prints one sample, --json one line per sample\n"
    "  serve [--port N] [--listen ADDRESS]\n"
    "                               the board's dashboard in a browser and its JSON API; the first\n"
    "                               line printed is the page's URL (kestrel serve --help)\n"
    "\n"
    "ID is the item's identifier in hexadecimal (as list shows it), NAME its name (any case);\n"
    "VALUE is a decimal or 0x-prefixed hexadecimal number (the raw value), a reading with its\n"
    "unit for an item that has one (49x, 1.25V, 1250mV, -50mV, 100MHz), or, for an item with\n"
    "options, an option's text (any case) as list shows it. An item whose value is a list of\n"
    "settings (the CPU voltages) takes SETTING=VALUE pairs separated by commas, each VALUE as\n"
    "above: offset=-50mV,target=1.25V,mode=override (target=none: no target).\n"
    "\n"
    "options:\n"
    "  --trace   print the library's trace lines on standard error as they happen\n"
    "  --json    machine-readable output\n"
    "  --help    this text\n"
    "\n"
    "exit status: 0 done, 1 the item reported a failure (watch: a reading failed), 2 bad usage,\n"
    "3 the library did not load\n";

struct Registrar {
  uint32_t(BRISOL_API* count)(void);
  uint32_t(BRISOL_API* describe)(uint32_t index, void* info);
  uint32_t(BRISOL_API* get)(uint32_t index, void* status);
  uint32_t(BRISOL_API* set)(uint32_t index, void* status);
};

// The library ends its lines with CR LF; the console gets plain lines.
void PrintTrace(const char* text) {
  for (const char* p = text; *p; ++p)
    if (*p != '\r') std::fputc(*p, stderr);
  std::fflush(stderr);
}

#ifdef _WIN32

constexpr DWORD DEBUG_PRINT_EXCEPTION = 0x40010006;  // raised by OutputDebugStringA

// Without a debugger, debug output reaches the process itself as this exception first.
LONG CALLBACK OnDebugOutput(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (r->ExceptionCode != DEBUG_PRINT_EXCEPTION) return EXCEPTION_CONTINUE_SEARCH;
  if (r->NumberParameters >= 2 && r->ExceptionInformation[1])
    PrintTrace(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
  return EXCEPTION_CONTINUE_EXECUTION;
}

template <class F>
bool Find(HMODULE module, const char* name, F& out, std::string& error) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!out) error = std::string("Brisol.dll has no ") + name;
  return out != nullptr;
}

bool LoadCatalogue(bool trace, Registrar& r, std::string& error) {
  // Before the load: the catalogue is built, and traced, while the library loads.
  if (trace) AddVectoredExceptionHandler(1, OnDebugOutput);
  if (!LoadLibraryA("Kestrel.dll")) {
    error = "cannot load Kestrel.dll (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  HMODULE brisol = GetModuleHandleA("Brisol.dll");
  if (!brisol) {
    error = "Kestrel.dll loaded without Brisol.dll";
    return false;
  }
  return Find(brisol, "Brisol_ItemCount", r.count, error) && Find(brisol, "Brisol_Describe", r.describe, error) &&
         Find(brisol, "Brisol_GetItem", r.get, error) && Find(brisol, "Brisol_SetItem", r.set, error);
}

#else

bool LoadCatalogue(bool trace, Registrar& r, std::string& error) {
  try {
    halvek::board();  // a board file that cannot be read stops here, with its message
  } catch (const std::exception& e) {
    error = std::string("board: ") + e.what();
    return false;
  }
  if (trace) win32::setTraceListener(PrintTrace);
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
  r = {&Brisol_ItemCount, &Brisol_Describe, &Brisol_GetItem, &Brisol_SetItem};
  return true;
}

#endif

bool SameText(const char* a, const char* b) {
#ifdef _WIN32
  return _stricmp(a, b) == 0;
#else
  return strcasecmp(a, b) == 0;
#endif
}

bool Succeeded(const ITEM_STATUS& s) { return (s.status & ~ITEM_STATUS_AT_DEFAULT) == ITEM_STATUS_DONE; }

struct Item {
  uint32_t index;
  ITEM_INFO info;
};

std::vector<Item> Describe(const Registrar& r) {
  std::vector<Item> items;
  uint32_t n = r.count();
  for (uint32_t i = 0; i < n; ++i) {
    Item item{i, {}};
    if (r.describe(i, &item.info)) items.push_back(item);
  }
  return items;
}

// Room for the longest list an item returns.
constexpr uint32_t LIST_BUFFER_SIZE = 256;

bool IsList(const ITEM_INFO& info) {
  uint32_t count = 0;
  return kestrel_tool::SubSettingsOf(info, &count) != nullptr;
}

// The records of a list the item returned, up to its end word and within what it wrote.
std::vector<SUB_ITEM_INFO> ListOf(const ITEM_STATUS& s, const std::vector<uint8_t>& buffer) {
  std::vector<SUB_ITEM_INFO> list;
  size_t size = std::min<size_t>(s.bufferSize, buffer.size());
  for (size_t at = 0; at + 4 <= size; at += sizeof(SUB_ITEM_INFO)) {
    uint32_t subId = 0;
    std::memcpy(&subId, buffer.data() + at, 4);
    if (subId == SUB_ITEM_END || at + sizeof(SUB_ITEM_INFO) > size) break;
    SUB_ITEM_INFO sub;
    std::memcpy(&sub, buffer.data() + at, sizeof sub);
    list.push_back(sub);
  }
  return list;
}

// A list item is read into a buffer; `list` receives its settings.
ITEM_STATUS Read(const Registrar& r, const Item& item, std::vector<SUB_ITEM_INFO>* list = nullptr) {
  ITEM_STATUS s{};
  std::vector<uint8_t> buffer;
  if (IsList(item.info)) {
    buffer.assign(LIST_BUFFER_SIZE, 0);
    s.buffer = buffer.data();
    s.bufferSize = LIST_BUFFER_SIZE;
  }
  r.get(item.index, &s);
  if (list) *list = Succeeded(s) && s.buffer ? ListOf(s, buffer) : std::vector<SUB_ITEM_INFO>();
  s.buffer = nullptr;
  return s;
}

const char* StatusName(int32_t status) {
  switch (status) {
    case ITEM_STATUS_DONE: return "done";
    case ITEM_STATUS_DONE | ITEM_STATUS_AT_DEFAULT: return "done, at default";
    case ITEM_STATUS_UNSUPPORTED: return "unsupported";
    case ITEM_STATUS_BUFFER_TOO_SMALL: return "buffer too small";
    case ITEM_STATUS_FAILED: return "failed";
    case ITEM_STATUS_INVALID: return "no result";
    default: return "unknown";
  }
}

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08" PRIX32, v);
  return text;
}

// An identifier in hexadecimal, optionally 0x-prefixed, then a name in any case.
const Item* Resolve(const std::vector<Item>& items, const char* key) {
  const char* digits = (key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) ? key + 2 : key;
  size_t n = std::strlen(digits);
  if (n >= 1 && n <= 8 && std::strspn(digits, "0123456789abcdefABCDEF") == n) {
    uint32_t id = static_cast<uint32_t>(std::strtoul(digits, nullptr, 16));
    for (const Item& item : items)
      if (item.info.id == id) return &item;
  }
  for (const Item& item : items)
    if (item.info.name && SameText(item.info.name, key)) return &item;
  return nullptr;
}

bool ParseValue(const char* text, int32_t& value) {
  if (!*text) return false;
  errno = 0;
  char* end = nullptr;
  // Base 10 unless 0x-prefixed: a leading zero is not octal here.
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  int base = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') ? 16 : 10;
  long long v = std::strtoll(text, &end, base);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) return false;
  value = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

// The text of the option a value selects, or null when the item has none for it.
const char* OptionText(const ITEM_INFO& info, int32_t value) {
  if (!info.options || value < 0 || uint32_t(value) >= info.count) return nullptr;
  return info.options[value];
}

// The index of the option whose text is `text`, in any case.
bool ParseOption(const ITEM_INFO& info, const char* text, int32_t& value) {
  for (uint32_t i = 0; info.options && i < info.count; ++i) {
    if (info.options[i] && SameText(info.options[i], text)) {
      value = int32_t(i);
      return true;
    }
  }
  return false;
}

std::string Flags(uint32_t flags) {
  static const struct {
    uint32_t bit;
    const char* name;
  } NAMES[] = {{ITEM_FLAG_READ_ONLY, "read-only"},
               {ITEM_FLAG_READOUT, "readout"},
               {ITEM_FLAG_B27, "b27"},
               {ITEM_FLAG_INTERNAL, "internal"}};
  std::string out;
  for (const auto& n : NAMES)
    if (flags & n.bit) out += (out.empty() ? "" : ",") + std::string(n.name);
  return out.empty() ? "-" : out;
}

std::string OptionList(const ITEM_INFO& info) {
  std::string out;
  for (uint32_t i = 0; i < info.count; ++i) out += std::string(i ? "|" : "") + (info.options[i] ? info.options[i] : "");
  return out;
}

std::string Range(const ITEM_INFO& info) {
  if (info.options) return "options: " + OptionList(info);
  if (info.count == 0) return "-";
  int64_t low = ITEM_MINIMUM_VALUE(info.minimum);
  int64_t high = low + int64_t(info.count - 1) * info.step;
  std::string out = std::to_string(low) + ".." + std::to_string(high) + " step " + std::to_string(info.step);
  if (int scale = ITEM_MINIMUM_SCALE(info.minimum)) out += " scale " + std::to_string(scale);
  return out;
}

std::string Json(const char* text) {
  if (!text) return "null";
  std::string out = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += char(*p);
    } else if (*p < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", *p);
      out += esc;
    } else {
      out += char(*p);
    }
  }
  return out + "\"";
}

std::string JsonSubSettings(const ITEM_INFO& info, const std::vector<SUB_ITEM_INFO>& list) {
  std::string out = ", \"subSettings\": [";
  for (size_t i = 0; i < list.size(); ++i) {
    const SUB_ITEM_INFO& sub = list[i];
    const kestrel_tool::SubSettingUnit* setting = nullptr;
    uint32_t count = 0;
    const kestrel_tool::SubSettingUnit* settings = kestrel_tool::SubSettingsOf(info, &count);
    for (uint32_t k = 0; k < count; ++k)
      if (settings[k].subId == sub.subId) setting = &settings[k];
    out += std::string(i ? ", " : "") + "{\"subId\": " + std::to_string(sub.subId) +
           ", \"name\": " + Json(setting ? setting->name : nullptr) + ", \"value\": " + std::to_string(sub.value);
    if (setting && setting->unit)
      out += ", \"reading\": " + kestrel_tool::FormatSubSettingNumber(*setting, sub) +
             ", \"unit\": " + Json(setting->unit->symbol);
    else if (setting && setting->options)
      out += ", \"option\": " + Json(kestrel_tool::FormatSubSetting(*setting, sub).c_str());
    out += "}";
  }
  return out + "]";
}

std::string JsonItem(const ITEM_INFO& info, const ITEM_STATUS& s, bool full,
                     const std::vector<SUB_ITEM_INFO>& list = {}) {
  std::string out = "{\"id\": \"" + Hex8(info.id) + "\", \"name\": " + Json(info.name);
  if (full) {
    out += ", \"flags\": \"" + Hex8(info.flags) + "\", \"default\": " + std::to_string(info.defaultValue) +
           ", \"minimum\": " + std::to_string(ITEM_MINIMUM_VALUE(info.minimum)) +
           ", \"scale\": " + std::to_string(ITEM_MINIMUM_SCALE(info.minimum)) +
           ", \"step\": " + std::to_string(info.step) + ", \"count\": " + std::to_string(info.count) +
           ", \"options\": [";
    for (uint32_t i = 0; info.options && i < info.count; ++i) out += (i ? ", " : "") + Json(info.options[i]);
    out += "], \"lowLimit\": " + std::to_string(info.lowLimit) + ", \"highLimit\": " + std::to_string(info.highLimit);
  }
  out += ", \"status\": " + std::to_string(s.status) + ", \"value\": " + std::to_string(s.value);
  if (const char* option = Succeeded(s) ? OptionText(info, s.value) : nullptr) out += ", \"option\": " + Json(option);
  // The reading in its unit beside the raw value; null when the item failed.
  if (const ItemUnit* unit = UnitOf(info))
    out += ", \"reading\": " + (Succeeded(s) ? FormatNumber(*unit, info, s.value) : std::string("null")) +
           ", \"unit\": " + Json(unit->symbol);
  if (IsList(info) && Succeeded(s)) out += JsonSubSettings(info, list);
  return out + "}";
}

// "offset 949 (-50 mV), target 0 (none), mode 0 (adaptive)".
std::string TextList(const ITEM_INFO& info, const std::vector<SUB_ITEM_INFO>& list) {
  std::string out;
  uint32_t count = 0;
  const kestrel_tool::SubSettingUnit* settings = kestrel_tool::SubSettingsOf(info, &count);
  for (const SUB_ITEM_INFO& sub : list) {
    const kestrel_tool::SubSettingUnit* setting = nullptr;
    for (uint32_t k = 0; k < count; ++k)
      if (settings[k].subId == sub.subId) setting = &settings[k];
    std::string name = setting ? setting->name : "setting " + std::to_string(sub.subId);
    std::string shown = setting && (setting->unit || setting->options || setting->zeroMeansNone)
                            ? " (" + kestrel_tool::FormatSubSetting(*setting, sub) + ")"
                            : "";
    out += (out.empty() ? "" : ", ") + name + " " + std::to_string(sub.value) + shown;
  }
  return out;
}

std::string TextValue(const ITEM_INFO& info, const ITEM_STATUS& s, const std::vector<SUB_ITEM_INFO>& list = {}) {
  if (!Succeeded(s)) return "status " + std::to_string(s.status) + " (" + StatusName(s.status) + ")";
  if (IsList(info)) return TextList(info, list);
  const char* option = OptionText(info, s.value);
  const ItemUnit* unit = option ? nullptr : UnitOf(info);
  std::string shown = option ? option : unit ? FormatReading(*unit, info, s.value) : "";
  return std::to_string(s.value) + (shown.empty() ? "" : " (" + shown + ")");
}

void List(const Registrar& r, const std::vector<Item>& items, bool json) {
  // The name column is as wide as the longest name, so long names keep the columns aligned.
  int nameWidth = 4;
  for (const Item& item : items)
    if (item.info.name) nameWidth = std::max(nameWidth, static_cast<int>(std::strlen(item.info.name)));
  if (json)
    std::printf("[\n");
  else
    std::printf("%-8s  %-*s  %-20s  %-28s  %s\n", "ID", nameWidth, "NAME", "FLAGS", "RANGE", "VALUE");
  for (size_t i = 0; i < items.size(); ++i) {
    const ITEM_INFO& info = items[i].info;
    std::vector<SUB_ITEM_INFO> list;
    ITEM_STATUS s = Read(r, items[i], &list);
    if (json) {
      std::printf("  %s%s\n", JsonItem(info, s, true, list).c_str(), i + 1 < items.size() ? "," : "");
    } else {
      std::printf("%s  %-*s  %-20s  %-28s  %s\n", Hex8(info.id).c_str(), nameWidth, info.name ? info.name : "-",
                  Flags(info.flags).c_str(), Range(info).c_str(), TextValue(info, s, list).c_str());
    }
  }
  if (json) std::printf("]\n");
}

// Reports one get or set; an item's failure status is the tool's failure.
int Report(const Item& item, const ITEM_STATUS& s, bool json, const std::vector<SUB_ITEM_INFO>& list = {}) {
  if (json) {
    std::printf("%s\n", JsonItem(item.info, s, false, list).c_str());
  } else {
    std::printf("%s  %s  %s\n", Hex8(item.info.id).c_str(), item.info.name ? item.info.name : "-",
                TextValue(item.info, s, list).c_str());
  }
  if (Succeeded(s)) return EXIT_DONE;
  std::fprintf(stderr, "kestrel: item %s reported status %" PRId32 " (%s)\n", Hex8(item.info.id).c_str(), s.status,
               StatusName(s.status));
  return EXIT_ITEM_FAILED;
}

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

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
  for (uint32_t waited = 0; waited < milliseconds && !g_interrupted;) {
    uint32_t slice = milliseconds - waited < 50 ? milliseconds - waited : 50;
#ifdef _WIN32
    Sleep(slice);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    Sleep(slice);
#endif
    waited += slice;
  }
}

// How each fan-speed sensor's fan is driven, from the fan items: the control mode in the
// firmware's fan setup (0: automatic) and the drive mode in force (1 PWM, 2 DC; the CPU fan's
// item reports one less).
struct FanModeItems {
  uint32_t speed, control, drive;
  int32_t driveBias;
};
constexpr FanModeItems FAN_MODES[] = {
    {0x06040013, 0x04070010, 0x04060018, 1},
    {0x06040023, 0x04070010, 0x04060018, 1},  // on the CPU fan's controller
    {0x06040073, 0x04070070, 0x04070078, 0},
    {0x06040083, 0x04070060, 0x04070068, 0},
};

const Item* FindItem(const std::vector<Item>& items, uint32_t id) {
  for (const Item& item : items)
    if (item.info.id == id) return &item;
  return nullptr;
}

// The fan's mode as watch shows it ("auto, PWM", "DC", ...); empty for a sensor that is no fan or
// whose library lacks the fan items. Each drive mode is read once per sample.
class FanModes {
 public:
  FanModes(const Registrar& r, const std::vector<Item>& items) : r_(r), items_(items) {}
  bool Known(uint32_t speed) const { return Row(speed) != nullptr; }
  std::string Of(uint32_t speed) {
    const FanModeItems* row = Row(speed);
    if (!row) return "";
    for (const auto& [drive, text] : read_)
      if (drive == row->drive) return text;
    std::string text = Read(*row);
    read_.emplace_back(row->drive, text);
    return text;
  }

 private:
  const FanModeItems* Row(uint32_t speed) const {
    for (const FanModeItems& row : FAN_MODES)
      if (row.speed == speed && FindItem(items_, row.control) && FindItem(items_, row.drive)) return &row;
    return nullptr;
  }
  std::string Read(const FanModeItems& row) {
    ITEM_STATUS drive = ::Read(r_, *FindItem(items_, row.drive));
    if (!Succeeded(drive)) return std::string("-- (") + StatusName(drive.status) + ")";
    int32_t mode = drive.value + row.driveBias;
    std::string kind = mode == 1 ? "PWM" : mode == 2 ? "DC" : "mode " + std::to_string(mode);
    ITEM_STATUS control = ::Read(r_, *FindItem(items_, row.control));
    return Succeeded(control) && control.value == 0 ? "auto, " + kind : kind;
  }

  const Registrar& r_;
  const std::vector<Item>& items_;
  std::vector<std::pair<uint32_t, std::string>> read_;
};

std::string Reading(const Item& item, const ITEM_STATUS& s) {
  if (!Succeeded(s)) return std::string("-- (") + StatusName(s.status) + ")";
  const ItemUnit* unit = UnitOf(item.info);
  return unit ? FormatReading(*unit, item.info, s.value) : std::to_string(s.value);
}

// One sample of every readout item; false when a reading failed.
bool Sample(const Registrar& r, const std::vector<Item>& items, const std::vector<const Item*>& sensors,
            uint64_t number, double interval, bool json, bool inPlace) {
  bool ok = true;
  // The names' column is as wide as the longest name, from 18.
  int nameWidth = 18;
  for (const Item* item : sensors)
    if (item->info.name) nameWidth = std::max(nameWidth, std::min(64, static_cast<int>(std::strlen(item->info.name))));
  FanModes modes(r, items);
  std::string out;
  if (json) {
    out = "{\"sample\": " + std::to_string(number) + ", \"sensors\": [";
  } else {
    // Home and clear, as watch(1) redraws its screen.
    if (inPlace) out = "\033[H\033[2J";
    char head[80];
    std::snprintf(head, sizeof head, "Every %.1fs: kestrel sensors%*s sample %" PRIu64 "\n\n", interval, 10, "",
                  number);
    out += head;
  }
  for (size_t i = 0; i < sensors.size(); ++i) {
    const Item& item = *sensors[i];
    ITEM_STATUS s = Read(r, item);
    ok = ok && Succeeded(s);
    if (json) {
      out += (i ? ", " : "") + JsonItem(item.info, s, false);
      if (modes.Known(item.info.id)) out.insert(out.size() - 1, ", \"mode\": " + Json(modes.Of(item.info.id).c_str()));
    } else {
      char line[192];
      std::string mode = modes.Of(item.info.id);
      std::snprintf(line, sizeof line, mode.empty() ? "%-*s %14s\n" : "%-*s %14s  %s\n", nameWidth,
                    item.info.name ? item.info.name : Hex8(item.info.id).c_str(), Reading(item, s).c_str(),
                    mode.c_str());
      out += line;
    }
  }
  out += json ? "]}\n" : "";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
  return ok;
}

int Watch(const Registrar& r, const std::vector<Item>& items, double interval, uint64_t count, bool json) {
  std::vector<const Item*> sensors;
  for (const Item& item : items)
    if (item.info.flags & ITEM_FLAG_READOUT) sensors.push_back(&item);
  if (sensors.empty()) {
    std::fprintf(stderr, "kestrel: the library registered no sensor\n");
    return EXIT_ITEM_FAILED;
  }
  std::signal(SIGINT, OnInterrupt);
  bool inPlace = !json && ToTerminal(), ok = true;
  for (uint64_t n = 1; !g_interrupted; ++n) {
    if (n > 1 && !inPlace && !json) std::fputc('\n', stdout);
    ok = Sample(r, items, sensors, n, interval, json, inPlace) && ok;
    if (count && n >= count) break;
    WaitInterval(static_cast<uint32_t>(interval * 1000));
  }
  return ok ? EXIT_DONE : EXIT_ITEM_FAILED;
}

bool ParseCount(const char* text, uint64_t& count) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (!*text || *text == '-' || errno || *end || v == 0) return false;
  count = v;
  return true;
}

bool ParseInterval(const char* text, double& seconds) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  // At least 10 ms: each sample takes the firmware's lock twelve times.
  if (!*text || errno || *end || !(v >= 0.01 && v <= 86400)) return false;
  seconds = v;
  return true;
}

// A value for set: a number, a reading in the item's unit, or one of its options' texts.
bool ParseSetValue(const ITEM_INFO& info, const char* text, int32_t& value, std::string& error) {
  if (ParseValue(text, value)) return true;
  const ItemUnit* unit = UnitOf(info);
  if (unit) {
    switch (kestrel_tool::ParseReading(*unit, info, text, value)) {
      case ReadingParse::OK: return true;
      case ReadingParse::WRONG_UNIT:
        error = std::string("value '") + text + "' is not in the unit of " + info.name + " (" + unit->symbol + ")";
        return false;
      case ReadingParse::OUT_OF_RANGE: error = std::string("value '") + text + "' is out of range"; return false;
      case ReadingParse::NOT_A_READING: break;
    }
  }
  if (ParseOption(info, text, value)) return true;
  if (info.options)
    error = std::string("malformed value '") + text + "' (a number or one of the options: " + OptionList(info) + ")";
  else
    error = std::string("malformed value '") + text + "' (a decimal or 0x-prefixed hexadecimal number" +
            (unit ? std::string(", or a reading in ") + unit->symbol : std::string()) + ")";
  return false;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "kestrel: %s\nTry 'kestrel --help'.\n", message.c_str());
  return EXIT_USAGE;
}

// set NAME offset=-50mV,target=1.25V,mode=override: the list is read first for the settings'
// ranges; the pairs named go to the item, which applies them at once; what the item then reads
// is reported.
int SetList(const Registrar& r, const Item& item, const char* text, uint32_t operation, bool json) {
  std::vector<SUB_ITEM_INFO> list;
  ITEM_STATUS s = Read(r, item, &list);
  if (!Succeeded(s)) return Report(item, s, json);
  std::vector<uint32_t> pairs;
  std::string all = text;
  for (size_t at = 0; at <= all.size();) {
    size_t comma = std::min(all.find(',', at), all.size());
    std::string assignment = all.substr(at, comma - at);
    at = comma + 1;
    size_t equals = assignment.find('=');
    if (equals == std::string::npos)
      return Usage("malformed value '" + assignment + "' (settings of " + item.info.name +
                   " as NAME=VALUE, comma-separated: offset=-50mV,target=1.25V,mode=override)");
    std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    const kestrel_tool::SubSettingUnit* setting = kestrel_tool::FindSubSetting(item.info, name.c_str());
    const SUB_ITEM_INFO* sub = nullptr;
    for (const SUB_ITEM_INFO& candidate : list)
      if (setting && candidate.subId == setting->subId) sub = &candidate;
    if (!sub) return Usage("no setting '" + name + "' of " + item.info.name + " (offset, target or mode)");
    int32_t raw = 0;
    switch (kestrel_tool::ParseSubSetting(*setting, *sub, value.c_str(), raw)) {
      case ReadingParse::OK: break;
      case ReadingParse::WRONG_UNIT:
        return Usage("value '" + value + "' is not in the unit of " + name + " (" + setting->unit->symbol + ")");
      case ReadingParse::OUT_OF_RANGE: {
        SUB_ITEM_INFO first = *sub, last = *sub;
        first.value = 0;
        last.value = int32_t(sub->count) - 1;
        return Usage("value '" + value + "' of " + name + " is out of range (" +
                     kestrel_tool::FormatSubSetting(*setting, first) + " to " +
                     kestrel_tool::FormatSubSetting(*setting, last) + ")");
      }
      case ReadingParse::NOT_A_READING: return Usage("malformed value '" + value + "' of " + name);
    }
    pairs.push_back(sub->subId);
    pairs.push_back(uint32_t(raw));
  }
  pairs.push_back(SUB_ITEM_END);
  ITEM_STATUS w{};
  w.operation = operation;
  w.buffer = pairs.data();
  w.bufferSize = uint32_t(pairs.size() * sizeof(uint32_t));
  r.set(item.index, &w);
  w.buffer = nullptr;
  if (!Succeeded(w)) return Report(item, w, json);
  s = Read(r, item, &list);
  return Report(item, s, json, list);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as the native tool: no CR before each line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc > 1 && !std::strcmp(argv[1], "serve"))
    return kestrel_serve::Main(argc - 1, argv + 1, [](kestrel_serve::Registrar& s, std::string& e) {
      Registrar r{};
      bool loaded = LoadCatalogue(false, r, e);
      s = {r.count, r.describe, r.get, r.set};
      return loaded;
    });
  bool trace = false, json = false, save = false, apply = false, watchOption = false;
  double interval = 2;
  uint64_t count = 0;
  std::vector<const char*> words;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(HELP, stdout);
      return EXIT_DONE;
    }
    if (!std::strcmp(a, "--trace"))
      trace = true;
    else if (!std::strcmp(a, "--json"))
      json = true;
    else if (!std::strcmp(a, "--save"))
      save = true;
    else if (!std::strcmp(a, "--apply"))
      apply = true;
    else if (!std::strcmp(a, "--once"))
      count = 1, watchOption = true;
    else if (!std::strcmp(a, "--interval") || !std::strcmp(a, "-n")) {
      if (i + 1 >= argc || !ParseInterval(argv[i + 1], interval))
        return Usage(std::string("--interval takes a number of seconds from 0.01 to 86400") +
                     (i + 1 < argc ? std::string(", not '") + argv[i + 1] + "'" : ""));
      ++i, watchOption = true;
    } else if (!std::strcmp(a, "--count")) {
      if (i + 1 >= argc || !ParseCount(argv[i + 1], count))
        return Usage(std::string("--count takes a number of samples from 1") +
                     (i + 1 < argc ? std::string(", not '") + argv[i + 1] + "'" : ""));
      ++i, watchOption = true;
    } else if (a[0] == '-' && a[1] == '-')
      return Usage(std::string("unknown option '") + a + "'");
    else
      words.push_back(a);
  }
  if (words.empty()) return Usage("no command given (list, get, set or watch)");
  std::string command = words[0];
  size_t wanted = command == "list" || command == "watch" ? 1 : command == "get" ? 2 : command == "set" ? 3 : 0;
  if (wanted == 0) return Usage("unknown command '" + command + "'");
  // set takes its item and value pairs one after another.
  bool pairs = command == "set" && words.size() >= wanted && words.size() % 2 == 1;
  if (words.size() != wanted && !pairs)
    return Usage(command == "list"    ? "list takes no arguments"
                 : command == "watch" ? "watch takes no arguments, only its options"
                 : command == "get"   ? "get takes one item: get ID|NAME"
                                      : "set takes items and values: set ID|NAME VALUE [ID|NAME VALUE ...]");
  if ((save || apply) && command != "set") return Usage("--save and --apply belong to set");
  if (watchOption && command != "watch") return Usage("--interval, --count and --once belong to watch");
  Registrar r{};
  std::string error;
  if (!LoadCatalogue(trace, r, error)) {
    std::fprintf(stderr, "kestrel: %s\n", error.c_str());
    return EXIT_NO_LIBRARY;
  }
  std::vector<Item> items = Describe(r);
  if (command == "list") {
    List(r, items, json);
    return EXIT_DONE;
  }
  if (command == "watch") return Watch(r, items, interval, count, json);
  if (command == "get") {
    const Item* item = Resolve(items, words[1]);
    if (!item) return Usage(std::string("no item '") + words[1] + "' (kestrel list shows every item)");
    std::vector<SUB_ITEM_INFO> list;
    ITEM_STATUS s = Read(r, *item, &list);
    return Report(*item, s, json, list);
  }
  // Every pair is checked before the first write, so that a typo writes nothing.
  std::vector<std::pair<const Item*, int32_t>> writes;
  for (size_t w = 1; w + 1 < words.size(); w += 2) {
    const Item* item = Resolve(items, words[w]);
    if (!item) return Usage(std::string("no item '") + words[w] + "' (kestrel list shows every item)");
    int32_t value = 0;
    std::string error;
    if (!IsList(item->info) && !ParseSetValue(item->info, words[w + 1], value, error)) return Usage(error);
    writes.push_back({item, value});
  }
  uint32_t operation = (save ? ITEM_OP_SAVE : 0) | (apply ? ITEM_OP_APPLY : 0);
  for (size_t w = 0; w < writes.size(); ++w) {
    const Item& item = *writes[w].first;
    int code = EXIT_DONE;
    if (IsList(item.info)) {
      // A list item parses its settings against the ranges it reports, just before it is set.
      code = SetList(r, item, words[1 + 2 * w + 1], operation, json);
    } else {
      ITEM_STATUS s{};
      s.value = writes[w].second;
      s.operation = operation;
      r.set(item.index, &s);
      code = Report(item, s, json);
    }
    if (code != EXIT_DONE) return code;
  }
  return EXIT_DONE;
}

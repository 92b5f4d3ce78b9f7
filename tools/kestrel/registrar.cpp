#include "tools/kestrel/registrar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "tools/kestrel/units.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "halvek_board.h"
#include "kestrel/items/entry.h"
#include "win32/kernel32.h"
#include "win32/trace_sink.h"
#endif

namespace kestrel_tool {
namespace {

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

#endif

// Room for the longest list an item returns.
constexpr uint32_t LIST_BUFFER_SIZE = 256;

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

}  // namespace

#ifdef _WIN32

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
  // The tool only prints the lines (with --trace); kept, they would grow with every call.
  win32::keepTraceLines(false);
  if (trace) win32::setTraceListener(PrintTrace);
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
  r = {&Brisol_ItemCount, &Brisol_Describe, &Brisol_GetItem, &Brisol_SetItem};
  return true;
}

#endif

std::vector<Item> Describe(const Registrar& r) {
  std::vector<Item> items;
  uint32_t n = r.count();
  for (uint32_t i = 0; i < n; ++i) {
    Item item{i, {}};
    if (r.describe(i, &item.info)) items.push_back(item);
  }
  return items;
}

bool Succeeded(const ITEM_STATUS& s) { return (s.status & ~ITEM_STATUS_AT_DEFAULT) == ITEM_STATUS_DONE; }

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

std::string FailureReason(const ITEM_INFO& info, int32_t status) {
  std::string text = "status " + std::to_string(status) + " (" + StatusName(status) + ")";
  // Sensors, and the other items that share the monitor with the firmware, give up without a
  // result when the firmware keeps the ACPI global lock past their tries.
  if (status == ITEM_STATUS_INVALID && (info.flags & ITEM_FLAG_READOUT))
    text += ": the firmware held the monitor's lock";
  return text;
}

bool IsList(const ITEM_INFO& info) {
  uint32_t count = 0;
  return SubSettingsOf(info, &count) != nullptr;
}

Reading Read(const Registrar& r, const Item& item) {
  Reading out{};
  // An item with no value of its own to report (a read-only setting the library does not read)
  // leaves what it was given: the default its descriptor names.
  out.status.value = item.info.defaultValue;
  std::vector<uint8_t> buffer;
  if (IsList(item.info)) {
    buffer.assign(LIST_BUFFER_SIZE, 0);
    out.status.buffer = buffer.data();
    out.status.bufferSize = LIST_BUFFER_SIZE;
  }
  r.get(item.index, &out.status);
  if (Succeeded(out.status) && out.status.buffer) out.list = ListOf(out.status, buffer);
  out.status.buffer = nullptr;
  return out;
}

ITEM_STATUS Write(const Registrar& r, const Item& item, int32_t value, uint32_t operation) {
  ITEM_STATUS s{};
  s.value = value;
  s.operation = operation;
  r.set(item.index, &s);
  return s;
}

ITEM_STATUS WriteList(const Registrar& r, const Item& item, std::vector<uint32_t> pairs, uint32_t operation) {
  pairs.push_back(SUB_ITEM_END);
  ITEM_STATUS s{};
  s.operation = operation;
  s.buffer = pairs.data();
  s.bufferSize = uint32_t(pairs.size() * sizeof(uint32_t));
  r.set(item.index, &s);
  s.buffer = nullptr;
  return s;
}

}  // namespace kestrel_tool

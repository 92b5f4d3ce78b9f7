// Native stand-in for the kernel32 calls of the libraries: time is the board's clock, the
// firmware-table service answers from the tables the board's firmware publishes, and debug
// output goes into a trace sink.
#include <strings.h>

#include <cstring>
#include <string>

#include "halvek.h"
#include "halvek_board.h"
#include "win32/kernel32.h"
#include "win32/trace_sink.h"

namespace {

std::vector<std::string> lines;
bool keepLines = true;
std::function<void(const char*)> listener;

// Module handles the stand-in gives out; a library only compares them with null.
int kernel32Module, halvekModule;

constexpr uint32_t PROVIDER_ACPI = 0x41435049;  // 'ACPI'

uint32_t KERNEL32_API GetSystemFirmwareTableStandIn(uint32_t provider, uint32_t id, void* buffer, uint32_t size) {
  board::Machine& m = halvek::board().machine();
  const board::FirmwareTables::Table* t = provider == PROVIDER_ACPI ? m.tables().find(id) : nullptr;
  if (!t) return 0;
  if (buffer && size >= t->length) {
    for (uint32_t i = 0; i < t->length; ++i)
      static_cast<uint8_t*>(buffer)[i] = uint8_t(m.memory().read(t->physical + i, 1));
  }
  return t->length;
}

}  // namespace

namespace win32 {
const std::vector<std::string>& traceLines() { return lines; }
void clearTrace() { lines.clear(); }
void setTraceListener(std::function<void(const char*)> l) { listener = std::move(l); }
void keepTraceLines(bool keep) {
  keepLines = keep;
  if (!keep) std::vector<std::string>().swap(lines);
}
}  // namespace win32

extern "C" {

KERNEL32_MODULE KERNEL32_API LoadLibraryA(const char* name) {
  if (!name) return nullptr;
  if (strcasecmp(name, "kernel32.dll") == 0 || strcasecmp(name, "kernel32") == 0) return &kernel32Module;
  if (strcasecmp(name, "halvek.dll") == 0 || strcasecmp(name, "halvek") == 0) return &halvekModule;
  return nullptr;
}

KERNEL32_PROC KERNEL32_API GetProcAddress(KERNEL32_MODULE module, const char* name) {
  if (!name) return nullptr;
  if (module == &kernel32Module && std::strcmp(name, "GetSystemFirmwareTable") == 0 &&
      halvek::board().host().firmwareTableService)
    return reinterpret_cast<KERNEL32_PROC>(&GetSystemFirmwareTableStandIn);
  if (module == &halvekModule && std::strcmp(name, "Halvek_Cpuid") == 0 && halvek::board().host().driverCpuid)
    return reinterpret_cast<KERNEL32_PROC>(&Halvek_Cpuid);
  return nullptr;
}

void KERNEL32_API Sleep(uint32_t milliseconds) { halvek::board().machine().clock().advance(milliseconds); }

uint32_t KERNEL32_API GetTickCount(void) {
  board::Board& b = halvek::board();
  auto now = static_cast<uint32_t>(b.machine().clock().now());
  b.machine().clock().advance(b.host().tickCostMs);
  return now;
}

void KERNEL32_API OutputDebugStringA(const char* text) {
  if (!text) return;
  if (keepLines) lines.emplace_back(text);
  if (listener) listener(text);
}

}  // extern "C"

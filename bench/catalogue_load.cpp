// What loading the catalogue and reading every item cost: driver calls counted in the board's
// access log, arena bytes and trace lines. A baseline to compare against, not a test.
#include <cinttypes>
#include <cstdio>

#include "brisol.h"
#include "halvek_board.h"
#include "kestrel/items/arena.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/item_records.h"
#include "win32/trace_sink.h"

namespace {

// Device write-backs at unmap are the board's doing, not calls of the library.
size_t DriverCalls(const board::AccessLog& log, size_t mark) {
  size_t n = 0;
  for (const auto& a : log.since(mark))
    if (a.kind != board::AccessKind::MmioWrite) ++n;
  return n;
}

}  // namespace

int main() {
  board::Board b(board::BoardOptions::fromEnvironment(board::Clock::Source::Virtual));
  halvek::attach(b);
  board::AccessLog& log = b.machine().log();

  size_t mark = log.mark();
  win32::clearTrace();
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
  uint32_t items = Brisol_ItemCount();
  std::printf("load:          %u items registered, %zu driver calls, %" PRIu32 " arena bytes, %zu trace lines\n", items,
              DriverCalls(log, mark), kestrel::ArenaUsed(), win32::traceLines().size());

  uint32_t arenaBefore = kestrel::ArenaUsed();
  size_t total = 0, most = 0;
  uint32_t mostId = 0;
  win32::clearTrace();
  for (uint32_t i = 0; i < items; ++i) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    size_t itemMark = log.mark();
    ITEM_STATUS s{};
    Brisol_GetItem(i, &s);
    size_t calls = DriverCalls(log, itemMark);
    total += calls;
    if (calls > most) most = calls, mostId = info.id;
  }
  std::printf("get each item: %zu driver calls (most %zu, item %08" PRIX32 "), %" PRIu32
              " arena bytes, %zu trace lines\n",
              total, most, mostId, kestrel::ArenaUsed() - arenaBefore, win32::traceLines().size());
  halvek::detach();
  return 0;
}

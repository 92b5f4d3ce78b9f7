// What loading the catalogue and operating every item cost: Halvek calls counted in the board's
// access log (with their kinds), arena bytes and trace lines, for the load, one get of every
// item and one set of every writable item to the value it holds. A baseline to compare against,
// not a test.
#include <cinttypes>
#include <cstdio>
#include <map>

#include "bench/bench_board.h"
#include "bench/figures.h"
#include "brisol.h"
#include "kestrel/items/arena.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/item_records.h"
#include "win32/trace_sink.h"

namespace {

struct Calls {
  size_t halvek = 0, ports = 0, mappings = 0, msrs = 0, smis = 0;

  Calls& operator+=(const Calls& o) {
    halvek += o.halvek, ports += o.ports, mappings += o.mappings, msrs += o.msrs, smis += o.smis;
    return *this;
  }
};

// One Halvek call is one log entry, except what the board does in answer: device write-backs at
// unmap and the SMI a write to the APM port raises (the write itself is the call).
Calls Count(const board::AccessLog& log, size_t mark) {
  Calls c;
  for (const auto& a : log.since(mark)) {
    switch (a.kind) {
      case board::AccessKind::MmioWrite: continue;
      case board::AccessKind::Smi: ++c.smis; continue;
      case board::AccessKind::PortRead:
      case board::AccessKind::PortWrite: ++c.ports; break;
      case board::AccessKind::Map: ++c.mappings; break;
      case board::AccessKind::MsrRead:
      case board::AccessKind::MsrWrite: ++c.msrs; break;
      default: break;
    }
    ++c.halvek;
  }
  return c;
}

void Figures(const char* operation, const Calls& c, bench::Tags tags) {
  std::string prefix = std::string("catalogue.") + operation;
  bench::Figure((prefix + ".halvek_calls").c_str(), double(c.halvek), "calls", tags);
  bench::Figure((prefix + ".port_accesses").c_str(), double(c.ports), "accesses", tags);
  bench::Figure((prefix + ".mappings").c_str(), double(c.mappings), "mappings", tags);
  bench::Figure((prefix + ".msr_accesses").c_str(), double(c.msrs), "accesses", tags);
  bench::Figure((prefix + ".smis").c_str(), double(c.smis), "SMIs", tags);
}

struct Group {
  size_t items = 0, writable = 0;
  Calls get, set;
};

// Per group of item ids: the items, the writable ones, and what their gets and sets cost.
using Groups = std::map<uint32_t, Group>;

// What a fresh library's entry point costs; the number of items it registered.
uint32_t MeasureLoad(board::AccessLog& log) {
  size_t mark = log.mark();
  win32::clearTrace();
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
  uint32_t items = Brisol_ItemCount();
  Calls load = Count(log, mark);
  size_t loadTrace = win32::traceLines().size();
  std::printf("load:          %u items registered, %zu Halvek calls, %" PRIu32 " arena bytes, %zu trace lines\n", items,
              load.halvek, kestrel::ArenaUsed(), loadTrace);
  bench::Figure("catalogue.load.items", items, "items");
  Figures("load", load, {});
  bench::Figure("catalogue.load.arena_bytes", kestrel::ArenaUsed(), "bytes");
  bench::Figure("catalogue.load.trace_lines", double(loadTrace), "lines");
  return items;
}

void ItemFigures(const char* operation, const ITEM_INFO& info, const Calls& c) {
  Figures(operation, c,
          {{"item", bench::Hex(info.id)},
           {"group", "0x" + bench::Hex(ITEM_ID_GROUP(info.id), 2)},
           {"name", info.name ? info.name : "-"}});
}

// Gets first, every item in registration order, so that the first one pays for what the
// library caches (the mailbox search) as a host's first get would. Returns what each writable
// item holds, by index.
std::map<uint32_t, ITEM_STATUS> MeasureGets(board::AccessLog& log, uint32_t items, Groups& groups) {
  std::map<uint32_t, ITEM_STATUS> held;
  uint32_t arenaBefore = kestrel::ArenaUsed();
  Calls gets;
  size_t most = 0;
  uint32_t mostId = 0;
  win32::clearTrace();
  for (uint32_t i = 0; i < items; ++i) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    size_t itemMark = log.mark();
    ITEM_STATUS s{};
    Brisol_GetItem(i, &s);
    Calls c = Count(log, itemMark);
    gets += c;
    Group& g = groups[ITEM_ID_GROUP(info.id)];
    g.items += 1, g.get += c;
    if (c.halvek > most) most = c.halvek, mostId = info.id;
    ItemFigures("get", info, c);
    if (s.status == ITEM_STATUS_DONE && !(info.flags & (ITEM_FLAG_READ_ONLY | ITEM_FLAG_READOUT))) held[i] = s;
  }
  std::printf("get each item: %zu Halvek calls (most %zu, item %08" PRIX32 "), %" PRIu32
              " arena bytes, %zu trace lines\n",
              gets.halvek, most, mostId, kestrel::ArenaUsed() - arenaBefore, win32::traceLines().size());
  Figures("get_all", gets, {});
  return held;
}

// Sets of what each writable item holds, neither saved nor applied: what staging a value costs.
void MeasureSets(board::AccessLog& log, const std::map<uint32_t, ITEM_STATUS>& held, Groups& groups) {
  Calls sets;
  win32::clearTrace();
  for (auto& [i, s] : held) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    size_t itemMark = log.mark();
    ITEM_STATUS request{};
    request.value = s.value;
    Brisol_SetItem(i, &request);
    Calls c = Count(log, itemMark);
    sets += c;
    Group& g = groups[ITEM_ID_GROUP(info.id)];
    g.writable += 1, g.set += c;
    ItemFigures("set", info, c);
  }
  std::printf("set each writable item (%zu, to its value): %zu Halvek calls, %zu trace lines\n", held.size(),
              sets.halvek, win32::traceLines().size());
  Figures("set_all", sets, {});
}

void PrintGroups(const Groups& groups) {
  std::printf("\n%-6s %6s %10s %9s %10s %9s\n", "group", "items", "get calls", "per get", "set calls", "per set");
  for (const auto& [id, g] : groups) {
    std::printf("0x%02" PRIX32 "   %6zu %10zu %9.2f %10zu %9.2f\n", id, g.items, g.get.halvek,
                g.items ? double(g.get.halvek) / double(g.items) : 0.0, g.set.halvek,
                g.writable ? double(g.set.halvek) / double(g.writable) : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::TakeFiguresOption(argc, argv);
  bench::BenchBoard b;
  Groups groups;
  uint32_t items = MeasureLoad(b.log());
  MeasureSets(b.log(), MeasureGets(b.log(), items, groups), groups);
  PrintGroups(groups);
  return 0;
}

// What tuning the processor costs: MSR accesses and overclocking-mailbox exchanges per get and per
// set of every registered item of group 0x03, and per commit of the staged core ratios, against
// the least the mailbox protocol needs. A baseline to compare against, not a test.
//
// Each get reads the item into a 256-byte buffer; each set writes back the value it read, with
// --apply, and a word list holding only its end word (the items that take a list rewrite their
// current settings). A commit selects 255 and sets the ratio item, with --apply and with --save.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "bench/figures.h"
#include "brisol.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/item_records.h"
#include "registered_items.h"
#include "regs/cpu_regs.h"

namespace {

using namespace cpu;

// One exchange needs at least the command write and one poll of the busy bit; the poll that
// finds it clear already carries the completion code and the data: two MSR accesses.
constexpr uint32_t EXCHANGE_MSR_ACCESSES = 2;

// The least each operation must do, in MSR accesses outside the mailbox and in exchanges.
struct Minimum {
  uint32_t id;
  const char* operation;
  uint32_t msrAccesses;  // besides those of the exchanges
  uint32_t exchanges;
  const char* why;
};
const Minimum MINIMA[] = {
    {0x030600F0, "get", 0, 0, "the selection lives in the library"},
    {0x030600F0, "set", 0, 0, "the selection lives in the library"},
    {0x030600F5, "get", 0, 0, "the selection lives in the library"},
    {0x030600F5, "set", 0, 0, "the selection lives in the library"},
    {0x030600F9, "get", 1, 0, "turbo enable; the default ratio is the firmware's variable"},
    {0x030600F9, "set", 0, 0, "takes no write"},
    {0x03060013, "get", 2, 0, "turbo enable, ratio-limit register"},
    {0x03060013, "set", 0, 0, "stages the ratio in the library"},
    {0x03060013, "commit", 3, 2, "ratio limits read and written, the bins; core record read, then written"},
    {0x03060013, "store", 0, 0, "goes to the firmware's variable"},
    {0x03060015, "get", 2, 0, "turbo enable, ratio-limit register"},
    {0x03060015, "set", 0, 0, "stages the ratio in the library"},
    {0x03060015, "commit", 2, 0, "ratio limits read and written"},
    {0x03060015, "store", 0, 0, "goes to the firmware's variable"},
};

const Minimum* MinimumOf(uint32_t id, const char* operation) {
  for (const Minimum& m : MINIMA)
    if (m.id == id && !std::strcmp(m.operation, operation)) return &m;
  return nullptr;
}

struct Cost {
  size_t msrAccesses = 0, exchanges = 0, smis = 0;
};

Cost Measure(const board::AccessLog& log, size_t mark) {
  Cost c;
  for (const board::Access& a : log.since(mark)) {
    if (a.kind == board::AccessKind::MsrRead || a.kind == board::AccessKind::MsrWrite) ++c.msrAccesses;
    if (a.kind == board::AccessKind::MsrWrite && a.address == MSR_OC_MAILBOX) ++c.exchanges;
    if (a.kind == board::AccessKind::Smi) ++c.smis;
  }
  return c;
}

struct Bench {
  board::AccessLog& log;
  uint32_t buffer[64] = {};

  ITEM_STATUS Get(uint32_t index) {
    ITEM_STATUS s{};
    s.bufferSize = sizeof buffer;
    s.buffer = buffer;
    Brisol_GetItem(index, &s);
    return s;
  }
  ITEM_STATUS Set(uint32_t index, int32_t value, uint32_t operation) {
    buffer[0] = 0xFFFFFFFF;
    ITEM_STATUS s{};
    s.value = value;
    s.operation = operation;
    s.bufferSize = 4;
    s.buffer = buffer;
    Brisol_SetItem(index, &s);
    return s;
  }

  void Row(const ITEM_INFO& info, const char* operation, const Cost& c) {
    const Minimum* m = MinimumOf(info.id, operation);
    std::string least =
        m ? std::to_string(m->msrAccesses + m->exchanges * EXCHANGE_MSR_ACCESSES) + " / " + std::to_string(m->exchanges)
          : "-";
    std::printf("%08" PRIX32 "  %-34s  %-7s  %12zu  %9zu  %4zu  %-9s  %s\n", info.id, info.name ? info.name : "-",
                operation, c.msrAccesses, c.exchanges, c.smis, least.c_str(), m ? m->why : "");
  }
};

// With --figures: each operation's cost beside the least the mailbox protocol needs for it.
void Figures(const ITEM_INFO& info, const char* operation, const Cost& c) {
  bench::Tags tags = {{"item", bench::Hex(info.id)}, {"name", info.name ? info.name : "-"}, {"operation", operation}};
  bench::Figure("cpu_tuning.msr_accesses", double(c.msrAccesses), "accesses", tags);
  bench::Figure("cpu_tuning.mailbox_exchanges", double(c.exchanges), "exchanges", tags);
  if (const Minimum* m = MinimumOf(info.id, operation)) {
    bench::Figure("cpu_tuning.msr_accesses.minimum", double(m->msrAccesses + m->exchanges * EXCHANGE_MSR_ACCESSES),
                  "accesses", tags);
    bench::Figure("cpu_tuning.mailbox_exchanges.minimum", double(m->exchanges), "exchanges", tags);
  }
}

struct Measured {
  ITEM_INFO info;
  const char* operation;
  Cost cost;
};

// Every item of group 0x03: a get and a set; the staged core ratios also committed to the
// hardware and then to the firmware's settings.
std::vector<Measured> MeasureGroup(Bench& bench) {
  std::vector<Measured> rows;
  auto record = [&](const ITEM_INFO& info, const char* operation, size_t mark) {
    rows.push_back({info, operation, Measure(bench.log, mark)});
  };
  for (uint32_t i = 0; i < Brisol_ItemCount(); ++i) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    if (ITEM_ID_GROUP(info.id) != 0x03) continue;
    size_t mark = bench.log.mark();
    ITEM_STATUS read = bench.Get(i);
    record(info, "get", mark);
    mark = bench.log.mark();
    bench.Set(i, read.value, ITEM_OP_APPLY);
    record(info, "set", mark);
    if (info.id == 0x03060013 || info.id == 0x03060015) {
      uint32_t select = uint32_t(RegisteredIndex(info.id == 0x03060013 ? 0x030600F0 : 0x030600F5));
      bench.Set(select, 0xFF, 0);
      mark = bench.log.mark();
      bench.Set(i, 0, ITEM_OP_APPLY);
      record(info, "commit", mark);
      mark = bench.log.mark();
      bench.Set(i, 0, ITEM_OP_SAVE);
      record(info, "store", mark);
      bench.Set(select, 0, 0);
    }
  }
  return rows;
}

void PrintTable(Bench& bench, const std::vector<Measured>& rows) {
  std::printf("group 0x03: MSR accesses and mailbox exchanges per operation; minimum = MSR accesses / exchanges\n");
  std::printf("(one exchange at least = command write + a busy poll that carries the completion = %u MSR accesses)\n\n",
              EXCHANGE_MSR_ACCESSES);
  std::printf("%-8s  %-34s  %-7s  %12s  %9s  %4s  %-9s  %s\n", "ID", "NAME", "OP", "MSR accesses", "exchanges", "SMIs",
              "minimum", "the minimum's reads and writes");
  for (const Measured& row : rows) bench.Row(row.info, row.operation, row.cost);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bench::TakeFiguresOption(argc, argv);
  bench::BenchBoard b;
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
  Bench bench{b.log()};
  std::vector<Measured> rows = MeasureGroup(bench);
  PrintTable(bench, rows);
  for (const Measured& row : rows) Figures(row.info, row.operation, row.cost);
  return 0;
}

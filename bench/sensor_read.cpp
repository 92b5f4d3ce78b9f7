// What a sensor reading costs: port accesses and lock holds per item and per full sample of the
// sensors (as one `kestrel watch` sample reads them), against the monitor's minimum: one readout
// register per temperature or voltage, two per fan. A baseline to compare against, not a test.
#include <cinttypes>
#include <cstdio>

#include "bench/figures.h"
#include "board/board.h"
#include "board/firmware/acpi_tables.h"
#include "brisol.h"
#include "halvek_board.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/item_records.h"
#include "regs/superio_regs.h"

namespace {

struct Cost {
  size_t windowReads = 0, otherPorts = 0, facsMaps = 0;
};

Cost Measure(const board::AccessLog& log, size_t mark) {
  Cost c;
  for (const board::Access& a : log.since(mark)) {
    bool port = a.kind == board::AccessKind::PortRead || a.kind == board::AccessKind::PortWrite;
    bool window = a.kind == board::AccessKind::PortRead && a.address >= sio::HWM_WINDOW &&
                  a.address < sio::HWM_WINDOW + sio::HWM_WINDOW_SIZE;
    if (window)
      ++c.windowReads;
    else if (port)
      ++c.otherPorts;
    if (a.kind == board::AccessKind::Map && a.address == board::FACS_ADDRESS) ++c.facsMaps;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  bench::TakeFiguresOption(argc, argv);
  board::Board b(board::BoardOptions::fromEnvironment(board::Clock::Source::Virtual));
  halvek::attach(b);
  board::AccessLog& log = b.machine().log();
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);

  std::printf("%-8s  %-18s  %12s  %11s  %9s  %11s\n", "ID", "NAME", "window reads", "other ports", "FACS maps",
              "minimum");
  Cost sample;
  size_t minimum = 0, sensors = 0;
  for (uint32_t i = 0; i < Brisol_ItemCount(); ++i) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    if (!(info.flags & ITEM_FLAG_READOUT)) continue;
    size_t mark = log.mark();
    ITEM_STATUS s{};
    Brisol_GetItem(i, &s);
    Cost c = Measure(log, mark);
    size_t least = ITEM_ID_TYPE(info.id) == 0x04 ? 2 : 1;  // a fan's count is two registers
    std::printf("%08" PRIX32 "  %-18s  %12zu  %11zu  %9zu  %11zu\n", info.id, info.name ? info.name : "-",
                c.windowReads, c.otherPorts, c.facsMaps, least);
    bench::Tags tags = {{"item", bench::Hex(info.id)}, {"name", info.name ? info.name : "-"}};
    bench::Figure("sensor.window_reads", double(c.windowReads), "reads", tags);
    bench::Figure("sensor.window_reads.minimum", double(least), "reads", tags);
    bench::Figure("sensor.other_port_accesses", double(c.otherPorts), "accesses", tags);
    bench::Figure("sensor.lock_holds", double(c.facsMaps / 2), "holds", tags);
    sample.windowReads += c.windowReads;
    sample.otherPorts += c.otherPorts;
    sample.facsMaps += c.facsMaps;
    minimum += least;
    ++sensors;
  }
  std::printf(
      "sample of %zu sensors: %zu window reads (minimum %zu), %zu other port accesses, %zu lock holds "
      "(%zu FACS maps)\n",
      sensors, sample.windowReads, minimum, sample.otherPorts, sample.facsMaps / 2, sample.facsMaps);
  bench::Figure("sample.sensors", double(sensors), "sensors");
  bench::Figure("sample.window_reads", double(sample.windowReads), "reads");
  bench::Figure("sample.window_reads.minimum", double(minimum), "reads");
  bench::Figure("sample.port_accesses", double(sample.windowReads + sample.otherPorts), "accesses");
  bench::Figure("sample.lock_holds", double(sample.facsMaps / 2), "holds");
  halvek::detach();
  return 0;
}

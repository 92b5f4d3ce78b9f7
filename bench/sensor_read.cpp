// What a sensor reading and a fan item cost: port accesses and lock holds per sensor item and
// per full sample of the sensors (as one `kestrel watch` sample reads them, with the fans'
// modes), against the monitor's minimum: one readout register per temperature or voltage, two
// per fan. Then each fan item's get or set: Super I/O and monitor port accesses, variable
// requests and lock holds, against what the registers' layout needs at least. A baseline to
// compare against, not a test.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "bench/bench_board.h"
#include "bench/figures.h"
#include "board/firmware/acpi_tables.h"
#include "brisol.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/item_records.h"
#include "registered_items.h"
#include "regs/superio_regs.h"

namespace {

struct Cost {
  size_t windowReads = 0, otherPorts = 0, sioPorts = 0, smis = 0, facsMaps = 0;
  void add(const Cost& c) {
    windowReads += c.windowReads;
    otherPorts += c.otherPorts;
    sioPorts += c.sioPorts;
    smis += c.smis;
    facsMaps += c.facsMaps;
  }
};

// Each hold of the global lock maps the FACS once to take it and once to give it back.
size_t lockHolds(const Cost& c) { return c.facsMaps / 2; }

bool SioPort(uint64_t port) {
  return port == sio::SIO_INDEX || port == sio::SIO_DATA || port == sio::HWM_INDEX || port == sio::HWM_DATA;
}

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
    if (port && SioPort(a.address)) ++c.sioPorts;
    if (a.kind == board::AccessKind::Smi) ++c.smis;
    if (a.kind == board::AccessKind::Map && a.address == board::FACS_ADDRESS) ++c.facsMaps;
  }
  return c;
}

// The fan items' operations, with the least the layout needs: a Super I/O session is the two
// enter keys, a device select (two) where a device register is reached, three accesses per
// read-modify-write and the exit key; a monitor bank change is three (index, read, write), a
// read-modify-write three, a plain write two.
struct FanCase {
  const char* what;
  uint32_t id;
  bool set;
  int32_t value;
  std::vector<uint32_t> words;  // the buffer; bytes for the low-speed switch are in the low bytes
  bool bytes;
  size_t minPorts, minSmis, minLocks;
};

const FanCase FAN_CASES[] = {
    {"control mode, cached get", 0x04070070, false, 0, {}, false, 0, 0, 0},  // read once by the samples above
    {"control mode, saved set", 0x04070070, true, 1, {}, false, 0, 1, 0},
    {"drive mode get", 0x04070078, false, 0, {}, false, 0, 2, 1},
    {"low-speed switch get", 0x040D007D, false, 0, {}, false, 0, 0, 0},
    // One session: select LDN 0x0D, CRE1 (and for AUX1 CR2C) read-modify-written.
    {"SYS low-speed on", 0x040D007D, true, 0, {0x0001}, true, 2 + 2 + 3 + 1, 0, 1},
    {"AUX1 low-speed on", 0x040D006D, true, 0, {0x0001}, true, 2 + 2 + 3 + 3 + 1, 0, 1},
    // One session: CRE1; pins 50 and 52 (group 5): drive type in LDN 0x0F, then activate,
    // direction and data in LDN 9.
    {"SYS low-speed off, PWM", 0x040D007D, true, 0, {0x0100}, true, 2 + 2 + 3 + 2 + 3 + 2 + 3 + 3 + 3 + 1, 0, 1},
    // Gate closed and opened (two sessions of a global register); bank 0x0C with both
    // temperatures, then banks 1 and 8 with CR1F and CR00 each.
    {"SIO Fan Source, two fans",
     0x04060022,
     true,
     0,
     {1, 40, 2, 38},
     false,
     2 * 6 + (3 + 2 + 2) + 2 * (3 + 3 + 3),
     0,
     1},
    // Gate; bank 1 with CR1F, CR00, CR1D, CR1E read-modify-written and CR1F written back.
    {"multi-source, two sources",
     0x040D002B,
     true,
     0,
     {1, 0x06030012, 0x06030015, 0xFFFFFFFF},
     false,
     2 * 6 + 3 + 4 * 3 + 2,
     0,
     1},
    {"multi-source get", 0x040D002B, false, 1, {0, 0, 0, 0}, false, 0, 0, 0},
    {"GPU Temperature set", 0x0406002C, true, 55, {}, false, 0, 0, 1},
};

// Every monitor readout once, as one watch sample reads them, against one register each (two
// per fan).
void MeasureSample(const board::AccessLog& log) {
  std::printf("%-8s  %-18s  %12s  %11s  %9s  %11s\n", "ID", "NAME", "window reads", "other ports", "FACS maps",
              "minimum");
  Cost sample;
  size_t minimum = 0, sensors = 0;
  for (uint32_t i = 0; i < Brisol_ItemCount(); ++i) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    // The monitor's readouts; other groups' readout items (a default ratio) cost no monitor access.
    if (!(info.flags & ITEM_FLAG_READOUT) || ITEM_ID_GROUP(info.id) != 0x06) continue;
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
    bench::Figure("sensor.lock_holds", double(lockHolds(c)), "holds", tags);
    sample.add(c);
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
  bench::Figure("sample.lock_holds", double(lockHolds(sample)), "holds");
}

// What watch adds for the fans' modes: each drive mode once (the CPU OPT fan shares the CPU
// fan's), each control mode from its cache after the first sample.
void MeasureFanModes(const board::AccessLog& log) {
  for (int pass = 0; pass < 2; ++pass) {
    size_t mark = log.mark();
    for (uint32_t id : {0x04060018u, 0x04070078u, 0x04070068u, 0x04070010u, 0x04070070u, 0x04070060u}) {
      ITEM_STATUS s{};
      if (int32_t index = RegisteredIndex(id); index >= 0) Brisol_GetItem(uint32_t(index), &s);
    }
    Cost c = Measure(log, mark);
    std::printf("fans' modes, %s sample: %zu variable requests (minimum %d), %zu lock holds, %zu port accesses\n",
                pass ? "later" : "first", c.smis, pass ? 6 : 9, c.facsMaps / 2, c.otherPorts);
    bench::Tags tags = {{"sample", pass ? "later" : "first"}};
    bench::Figure("fan_modes.variable_requests", double(c.smis), "requests", tags);
    bench::Figure("fan_modes.variable_requests.minimum", pass ? 6 : 9, "requests", tags);
    bench::Figure("fan_modes.lock_holds", double(lockHolds(c)), "holds", tags);
  }
}

// One fan item's get or set as the case gives it; what it cost, and whether the item did it.
Cost RunFanCase(const board::AccessLog& log, const FanCase& fc, uint32_t index, bool& done) {
  std::vector<uint32_t> words = fc.words;
  std::vector<uint8_t> bytes;
  for (uint32_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
  ITEM_STATUS s{};
  s.value = fc.value;
  s.operation = fc.set ? ITEM_OP_SAVE : 0;
  s.buffer = fc.bytes ? static_cast<void*>(bytes.data()) : words.empty() ? nullptr : words.data();
  s.bufferSize = uint32_t(fc.bytes ? bytes.size() : 4 * words.size());
  size_t mark = log.mark();
  if (fc.set)
    Brisol_SetItem(index, &s);
  else
    Brisol_GetItem(index, &s);
  done = (s.status & ~ITEM_STATUS_AT_DEFAULT) == ITEM_STATUS_DONE;
  return Measure(log, mark);
}

void MeasureFanItems(const board::AccessLog& log) {
  std::printf("\n%-28s  %8s  %8s  %12s  %8s  %10s  %8s\n", "FAN ITEM OPERATION", "sio/hwm", "minimum", "var requests",
              "minimum", "lock holds", "minimum");
  for (const FanCase& fc : FAN_CASES) {
    int32_t index = RegisteredIndex(fc.id);
    if (index < 0) continue;
    bool done = false;
    Cost c = RunFanCase(log, fc, uint32_t(index), done);
    bench::Tags tags = {{"item", bench::Hex(fc.id)}, {"operation", fc.what}};
    bench::Figure("fan_item.sio_port_accesses", double(c.sioPorts), "accesses", tags);
    bench::Figure("fan_item.sio_port_accesses.minimum", double(fc.minPorts), "accesses", tags);
    bench::Figure("fan_item.variable_requests", double(c.smis), "requests", tags);
    bench::Figure("fan_item.variable_requests.minimum", double(fc.minSmis), "requests", tags);
    bench::Figure("fan_item.lock_holds", double(lockHolds(c)), "holds", tags);
    bench::Figure("fan_item.lock_holds.minimum", double(fc.minLocks), "holds", tags);
    std::printf("%-28s  %8zu  %8zu  %12zu  %8zu  %10zu  %8zu%s\n", fc.what, c.sioPorts, fc.minPorts, c.smis, fc.minSmis,
                c.facsMaps / 2, fc.minLocks, done ? "" : "  (not done)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::TakeFiguresOption(argc, argv);
  bench::BenchBoard b;
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);
  MeasureSample(b.log());
  MeasureFanModes(b.log());
  MeasureFanItems(b.log());
  return 0;
}

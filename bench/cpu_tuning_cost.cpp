// What each group 0x03 item costs in processor traffic: MSR accesses and overclocking-mailbox
// exchanges per get and per set (the value read written back), against the least the mailbox
// protocol needs: per exchange one request and four reads (an idle poll before and after it and
// the two read-backs). BOARD_SET=cpu.oc_mailbox.latency_ms=3 shows what a slow mailbox adds.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "brisol.h"
#include "halvek_board.h"
#include "kestrel/items/entry.h"
#include "kestrel/items/item_records.h"
#include "regs/cpu_regs.h"

namespace {

constexpr size_t MSR_ACCESSES_PER_EXCHANGE = 5;
constexpr uint32_t LIST_BUFFER_SIZE = 256;

struct Cost {
  size_t msr = 0, mailbox = 0, exchanges = 0;
};

Cost CostSince(const board::AccessLog& log, size_t mark) {
  Cost c;
  for (const board::Access& a : log.since(mark)) {
    bool read = a.kind == board::AccessKind::MsrRead, write = a.kind == board::AccessKind::MsrWrite;
    if (!read && !write) continue;
    ++c.msr;
    if (a.address != board::cpu::MSR_OC_MAILBOX) continue;
    ++c.mailbox;
    if (write) ++c.exchanges;
  }
  return c;
}

void Print(const char* what, const Cost& c) {
  size_t least = c.msr - c.mailbox + c.exchanges * MSR_ACCESSES_PER_EXCHANGE;
  std::printf("  %-3s %3zu MSR accesses, %zu exchanges (least %3zu)", what, c.msr, c.exchanges, least);
}

}  // namespace

int main() {
  board::Board b(board::BoardOptions::fromEnvironment(board::Clock::Source::Virtual));
  halvek::attach(b);
  board::AccessLog& log = b.machine().log();
  DllMain(nullptr, DLL_PROCESS_ATTACH_REASON, nullptr);

  Cost gets, sets;
  for (uint32_t i = 0; i < Brisol_ItemCount(); ++i) {
    ITEM_INFO info{};
    Brisol_Describe(i, &info);
    if (ITEM_ID_GROUP(info.id) != 0x03) continue;
    // Every item gets a buffer: the voltage items return their settings in it.
    std::vector<uint8_t> buffer(LIST_BUFFER_SIZE);
    ITEM_STATUS s{};
    s.buffer = buffer.data();
    s.bufferSize = LIST_BUFFER_SIZE;
    size_t mark = log.mark();
    Brisol_GetItem(i, &s);
    Cost get = CostSince(log, mark);
    std::printf("%08" PRIX32 " %-26s", info.id, info.name ? info.name : "-");
    Print("get", get);
    gets.msr += get.msr, gets.exchanges += get.exchanges, gets.mailbox += get.mailbox;
    if (!(info.flags & ITEM_FLAG_READ_ONLY)) {
      // The value read goes back; a settings list (the item said how much it wrote) goes back as
      // its (subId, value) pairs.
      std::vector<uint32_t> pairs;
      bool list = s.buffer && s.bufferSize != LIST_BUFFER_SIZE;
      for (uint32_t at = 0; list && at + 28 <= s.bufferSize; at += 28) {
        const uint32_t* sub = reinterpret_cast<const uint32_t*>(buffer.data() + at);
        pairs.push_back(sub[0]);
        pairs.push_back(sub[1]);
      }
      pairs.push_back(SUB_ITEM_END);
      ITEM_STATUS w{};
      w.value = s.value;
      w.buffer = list ? pairs.data() : nullptr;
      w.bufferSize = list ? uint32_t(pairs.size() * 4) : 0;
      mark = log.mark();
      Brisol_SetItem(i, &w);
      Cost set = CostSince(log, mark);
      Print("set", set);
      sets.msr += set.msr, sets.exchanges += set.exchanges, sets.mailbox += set.mailbox;
    }
    std::printf("\n");
  }
  std::printf("%-35s", "group 0x03");
  Print("get", gets);
  Print("set", sets);
  std::printf("\n");
  halvek::detach();
  return 0;
}

#pragma once
// The library loaded on a board with scenario knobs, the access log from the end of the load,
// and helpers that read the mailbox traffic and the trace of one item call.
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "kestrel/items/chain.h"
#include "kestrel/tests/item_calls.h"
#include "kestrel/tests/items/catalogue_fixture.h"
#include "regs/oc_mailbox_regs.h"

struct CpuItemTest : CatalogueTest {
  explicit CpuItemTest(std::vector<std::string> settings = {}) : CatalogueTest(std::move(settings)) {}
  size_t traceMark = 0;

  void SetUp() override {
    CatalogueTest::SetUp();
    Load();
    Remark();
  }
  void Remark() {
    mark = b.machine().log().mark();
    traceMark = win32::traceLines().size();
  }
  // The command of each request written to the mailbox since the mark.
  std::vector<uint8_t> MailboxCommands() {
    std::vector<uint8_t> out;
    for (const board::Access& a : Log(board::AccessKind::MsrWrite))
      if (a.address == cpu::MSR_OC_MAILBOX) out.push_back(uint8_t(a.value >> cpu::OC_MAILBOX_COMMAND_SHIFT));
    return out;
  }
  std::vector<board::Access> MsrWritesTo(uint32_t index) {
    std::vector<board::Access> out;
    for (const board::Access& a : Log(board::AccessKind::MsrWrite))
      if (a.address == index) out.push_back(a);
    return out;
  }
  // Trace lines since the mark, without their line ends.
  std::vector<std::string> Traced() {
    std::vector<std::string> out;
    const auto& lines = win32::traceLines();
    for (size_t i = traceMark; i < lines.size(); ++i) out.push_back(lines[i].substr(0, lines[i].find('\r')));
    return out;
  }
  static ITEM_INFO Info(kestrel::C_ITEM* item) {
    ITEM_INFO info{};
    item->GetInfo(&info);
    return info;
  }
  static ITEM_STATUS Get(kestrel::C_ITEM* item, void* buffer = nullptr, uint32_t bufferSize = 0) {
    return CallGetItem(item, 0, buffer, bufferSize);
  }
  static ITEM_STATUS Set(kestrel::C_ITEM* item, int32_t value, uint32_t operation = 0, void* buffer = nullptr,
                         uint32_t bufferSize = 0) {
    return CallSetItem(item, value, operation, buffer, bufferSize);
  }
};

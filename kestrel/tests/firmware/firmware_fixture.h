#pragma once
// A board with its firmware, the library's firmware caches forgotten, and the access log from
// the start of the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "acpi/acpi_locator.h"
#include "board/board.h"
#include "board/firmware/acpi_tables.h"
#include "board/firmware/smi_services.h"
#include "board/firmware/variable_mailbox.h"
#include "kestrel/firmware/global_lock.h"
#include "kestrel/firmware/uefi_variable.h"
#include "kestrel/tests/board_fixture.h"

struct FirmwareTest : BoardTest {
  explicit FirmwareTest(std::vector<std::string> settings = {}) : BoardTest(std::move(settings)) {}

  void SetUp() override {
    BoardTest::SetUp();
    AcpiLocatorForget();
    kestrel::GlobalLockForget();
    kestrel::SmiMailboxForget();
  }

  // Keeps a copy of each request block the variable mailbox receives, before the firmware
  // answers in it; a non-zero answerOverride then replaces the value the firmware answered.
  std::vector<std::vector<uint8_t>> received;
  uint32_t answerOverride = 0;
  void RecordMailboxRequests() {
    b.machine().smi().on(board::SMI_VARIABLE_MAILBOX, [this](const board::SmiContext&) {
      uint8_t* block = At(board::RAMB_ADDRESS, board::MAILBOX_REQUEST_SIZE);
      received.emplace_back(block, block + board::MAILBOX_REQUEST_SIZE);
      b.firmware().mailbox().serve();
      if (answerOverride) std::memcpy(block + board::MAILBOX_VALUE, &answerOverride, 4);
    });
  }

  void Mark() { Remark(); }
  std::vector<board::Access> Of(board::AccessKind kind) { return Log(kind); }
  size_t Count(board::AccessKind kind) { return b.machine().log().count(kind, mark); }
  uint64_t Now() { return b.machine().clock().now(); }
  uint8_t* At(uint64_t physical, size_t length) { return b.machine().memory().bytesAt(physical, length); }
};

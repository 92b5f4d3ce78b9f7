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
#include "halvek_board.h"
#include "kestrel/firmware/global_lock.h"
#include "kestrel/firmware/uefi_variable.h"

struct FirmwareTest : ::testing::Test {
  explicit FirmwareTest(std::vector<std::string> settings = {}) : b({.settings = std::move(settings)}) {}
  board::Board b;
  size_t mark = 0;

  void SetUp() override {
    halvek::attach(b);
    AcpiLocatorForget();
    kestrel::GlobalLockForget();
    kestrel::SmiMailboxForget();
    mark = b.machine().log().mark();
  }
  void TearDown() override {
    EXPECT_EQ(b.machine().openMappings(), 0u) << "a mapping outlived its operation";
    halvek::detach();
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

  void Mark() { mark = b.machine().log().mark(); }
  std::vector<board::Access> Of(board::AccessKind kind) { return b.machine().log().of(kind, mark); }
  size_t Count(board::AccessKind kind) { return b.machine().log().count(kind, mark); }
  uint64_t Now() { return b.machine().clock().now(); }
  uint8_t* At(uint64_t physical, size_t length) { return b.machine().memory().bytesAt(physical, length); }
};

#pragma once
// A board with its firmware, the library's firmware caches forgotten, and the access log from
// the start of the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acpi/acpi_locator.h"
#include "board/board.h"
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

  void Mark() { mark = b.machine().log().mark(); }
  std::vector<board::Access> Of(board::AccessKind kind) { return b.machine().log().of(kind, mark); }
  size_t Count(board::AccessKind kind) { return b.machine().log().count(kind, mark); }
  uint64_t Now() { return b.machine().clock().now(); }
  uint8_t* At(uint64_t physical, size_t length) { return b.machine().memory().bytesAt(physical, length); }
};

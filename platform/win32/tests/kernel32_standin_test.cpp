#include <gtest/gtest.h>

#include <cstring>

#include "halvek_board.h"
#include "win32/kernel32.h"
#include "win32/trace_sink.h"

using namespace board;

TEST(Kernel32StandIn, SleepAndTickCountRunOnTheBoardClock) {
  Board b({.settings = {"host.tick_cost_ms=1"}});
  halvek::attach(b);
  // The clock is read before the call's cost is added: from t this returns t and leaves t + 1.
  uint32_t start = GetTickCount();
  Sleep(3000);
  EXPECT_EQ(GetTickCount() - start, 3001u);  // the first poll's millisecond, then the sleep
  halvek::detach();
}

TEST(Kernel32StandIn, FirmwareTableServiceIsAKnob) {
  for (bool present : {true, false}) {
    Board b({.settings = {std::string("host.firmware_table_service=") + (present ? "present" : "absent")}});
    halvek::attach(b);
    KERNEL32_MODULE k = LoadLibraryA("kernel32.dll");
    ASSERT_NE(k, nullptr);
    // The module loads under either setting; only this lookup depends on it.
    EXPECT_EQ(GetProcAddress(k, "GetSystemFirmwareTable") != nullptr, present);
    EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
    halvek::detach();
  }
}

TEST(Kernel32StandIn, FirmwareTableServiceCopiesPublishedTables) {
  Board b;
  halvek::attach(b);
  Machine& m = b.machine();
  const uint8_t table[8] = {'F', 'A', 'C', 'P', 8, 0, 0, 0};
  for (unsigned i = 0; i < sizeof table; ++i) m.memory().write(FIRMWARE_RESERVED_BASE + i, 1, table[i]);
  m.tables().publish(signature("FACP"), FIRMWARE_RESERVED_BASE, sizeof table);
  auto service = reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE_FN>(
      GetProcAddress(LoadLibraryA("kernel32.dll"), "GetSystemFirmwareTable"));
  ASSERT_NE(service, nullptr);
  uint8_t buffer[16] = {};
  EXPECT_EQ(service(0x41435049, signature("FACP"), buffer, sizeof buffer), 8u);
  EXPECT_EQ(std::memcmp(buffer, table, 8), 0);
  EXPECT_EQ(service(0x41435049, signature("SSDT"), buffer, sizeof buffer), 0u);
  halvek::detach();
}

TEST(Kernel32StandIn, DebugOutputGoesToTheSinkAndItsListener) {
  win32::clearTrace();
  std::vector<std::string> heard;
  win32::setTraceListener([&](const char* t) { heard.emplace_back(t); });
  OutputDebugStringA("register item 000600A0\r\n");
  win32::setTraceListener({});
  OutputDebugStringA("second");
  EXPECT_EQ(win32::traceLines(), (std::vector<std::string>{"register item 000600A0\r\n", "second"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"register item 000600A0\r\n"}));
  // A program that stays up keeps no lines; its listener still hears them.
  win32::keepTraceLines(false);
  win32::setTraceListener([&](const char* t) { heard.emplace_back(t); });
  OutputDebugStringA("third");
  win32::setTraceListener({});
  win32::keepTraceLines(true);
  EXPECT_TRUE(win32::traceLines().empty());
  EXPECT_EQ(heard.back(), "third");
}

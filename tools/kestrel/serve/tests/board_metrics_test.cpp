// The metrics' shared sample over the simulated board: what a scrape answers while an update holds
// the board, and the text's label escaping.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "board/board.h"
#include "halvek_board.h"
#include "tools/kestrel/serve/metrics.h"

namespace {

using kestrel_serve::BoardMetrics;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The test plays the update itself by holding the mutex the metrics were given and answering true
// for updating. The log of the simulated board then shows whether a scrape touched it.
TEST(BoardMetrics, WhileAnUpdateHoldsTheBoardScrapesAnswerWithoutTheSensors) {
  board::Board b(board::BoardOptions{});
  halvek::attach(b);
  kestrel_tool::Registrar r{};
  std::string error;
  ASSERT_TRUE(kestrel_tool::LoadCatalogue(false, r, error)) << error;
  std::vector<kestrel_tool::Item> items = kestrel_tool::Describe(r);
  std::mutex lock;
  // Captured by reference, so changing it later changes what the metrics see.
  bool updating = true;
  BoardMetrics metrics({r, items, lock, nullptr, [&updating] { return updating; }, "/nonexistent/history.jsonl"});

  std::unique_lock<std::mutex> update(lock);
  size_t mark = b.machine().log().mark();
  std::string busy = metrics.Scrape();
  std::string next = metrics.Scrape();  // within the second: no second wait
  // Covers both scrapes since the mark: not a single board access may be logged.
  EXPECT_TRUE(b.machine().log().since(mark).empty());
  for (const std::string& text : {busy, next}) {
    EXPECT_FALSE(Has(text, "kestrel_temperature_celsius{")) << text;
    EXPECT_FALSE(Has(text, "kestrel_firmware_info{"));  // the flash is not read during an update
    EXPECT_TRUE(Has(text, "\nkestrel_firmware_update_in_progress 1\n"));
    EXPECT_FALSE(Has(text, "kestrel_sensor_read_errors_total{id=\"06030012\",sensor=\"CPU\"} 1"));  // no failure
  }

  update.unlock();
  updating = false;
  // The sample is shared for SHARED_FOR, so a scrape made sooner could still answer with the one
  // taken during the update; the extra 50 ms clears that limit.
  std::this_thread::sleep_for(BoardMetrics::SHARED_FOR + std::chrono::milliseconds(50));
  std::string after = metrics.Scrape();
  EXPECT_TRUE(Has(after, "kestrel_temperature_celsius{id=\"06030012\",sensor=\"CPU\"} "));
  EXPECT_TRUE(Has(after, "\nkestrel_firmware_update_in_progress 0\n"));
  EXPECT_TRUE(Has(after, "kestrel_sensor_read_errors_total{id=\"06030012\",sensor=\"CPU\"} 0"));
  halvek::detach();
}

// The name holds real quotes, a backslash and a line feed. In the text each must appear as a
// two-character escape, so the label stays on one line.
TEST(MetricsText, LabelValuesEscapeQuotesBackslashesAndLineFeeds) {
  ITEM_INFO info{};
  info.id = 0x06030099;
  info.name = "Bay \"A\" \\ 1\nrear";
  info.flags = ITEM_FLAG_READOUT;
  kestrel_tool::Item item{0, info};
  kestrel_tool::SensorRow row{&item, {}, {}};
  row.reading.status.status = 1;
  // Temperatures are in tenths of a degree, so 455 must print as 45.5.
  row.reading.status.value = 455;
  std::string text = kestrel_serve::MetricsText({row}, {0}, {}, 0.5);
  EXPECT_TRUE(Has(text, "kestrel_temperature_celsius{id=\"06030099\",sensor=\"Bay \\\"A\\\" \\\\ 1\\nrear\"} 45.5\n"))
      << text;
  EXPECT_TRUE(Has(text, "\nkestrel_scrape_duration_seconds 0.500000\n"));
}

}  // namespace

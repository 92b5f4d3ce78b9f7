// What a scrape of the board's metrics costs the board, in driver calls (entries of the access
// log), against what one sample of kestrel watch costs: a scrape reads the sensors as one watch
// sample does, scrapes within a second of a sample share it, and the firmware is read from the
// flash once (and again only after an update). A baseline to compare against, not a test.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_board.h"
#include "bench/figures.h"
#include "tools/kestrel/registrar.h"
#include "tools/kestrel/serve/metrics.h"
#include "tools/kestrel/watch.h"

namespace {

size_t CallsSince(const board::AccessLog& log, size_t mark) { return log.since(mark).size(); }

// `minimum`: what the scrape should cost, one later watch sample or nothing.
void Report(const char* what, const char* figure, size_t calls, size_t minimum) {
  std::printf("%-46s %8zu driver calls (at least %zu)\n", what, calls, minimum);
  bench::Figure(figure, double(calls), "calls");
  bench::Figure((std::string(figure) + ".minimum").c_str(), double(minimum), "calls");
}

}  // namespace

int main(int argc, char** argv) {
  bench::TakeFiguresOption(argc, argv);
  bench::BenchBoard bench;
  board::AccessLog& log = bench.log();
  kestrel_tool::Registrar r{};
  std::string error;
  if (!kestrel_tool::LoadCatalogue(false, r, error)) {
    std::fprintf(stderr, "metrics_scrape: %s\n", error.c_str());
    return 1;
  }
  std::vector<kestrel_tool::Item> items = kestrel_tool::Describe(r);

  // kestrel watch's samples: the first reads the fans' control modes, later ones find them cached.
  kestrel_tool::SensorWatch watch(r, items);
  size_t mark = log.mark();
  watch.Sample();
  size_t watchFirst = CallsSince(log, mark);
  mark = log.mark();
  watch.Sample();
  size_t watchLater = CallsSince(log, mark);
  std::printf("%-46s %8zu driver calls\n%-46s %8zu driver calls\n", "watch, first sample (watch --once)", watchFirst,
              "watch, later sample", watchLater);
  bench::Figure("watch.sample.driver_calls", double(watchFirst), "calls", {{"sample", "first"}});
  bench::Figure("watch.sample.driver_calls", double(watchLater), "calls", {{"sample", "later"}});

  std::mutex lock;
  kestrel_serve::BoardMetrics metrics({r, items, lock, nullptr, nullptr, "/nonexistent/history.jsonl"});
  // The first scrape also reads the firmware from the flash; its sensors cost a later sample.
  mark = log.mark();
  metrics.Scrape();
  size_t first = CallsSince(log, mark);
  std::printf("%-46s %8zu driver calls (firmware read: %zu)\n", "first scrape", first,
              first > watchLater ? first - watchLater : 0);
  bench::Figure("metrics.first_scrape.firmware_driver_calls", double(first > watchLater ? first - watchLater : 0),
                "calls");

  mark = log.mark();
  metrics.Scrape();
  Report("a scrape within a second of the last", "metrics.shared_scrape.driver_calls", CallsSince(log, mark), 0);

  std::this_thread::sleep_for(kestrel_serve::BoardMetrics::SHARED_FOR + std::chrono::milliseconds(100));
  mark = log.mark();
  metrics.Scrape();
  Report("a scrape a second later", "metrics.scrape.driver_calls", CallsSince(log, mark), watchLater);

  std::this_thread::sleep_for(kestrel_serve::BoardMetrics::SHARED_FOR + std::chrono::milliseconds(100));
  constexpr int SCRAPERS = 8;
  mark = log.mark();
  std::vector<std::thread> scrapers;
  scrapers.reserve(SCRAPERS);
  for (int i = 0; i < SCRAPERS; ++i) scrapers.emplace_back([&metrics] { metrics.Scrape(); });
  for (std::thread& t : scrapers) t.join();
  Report("8 scrapes at once", "metrics.concurrent_scrapes.driver_calls", CallsSince(log, mark), watchLater);
  return 0;
}

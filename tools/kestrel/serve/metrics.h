#pragma once
// The board for Prometheus: one sample of the sensors (as kestrel watch takes it) and the
// firmware's state, as the text exposition format (0.0.4) that a scrape of /metrics, kestrel
// metrics and the node exporter's textfile collector all read. Nothing here knows HTTP.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flash_image.h"
#include "tools/kestrel/registrar.h"
#include "tools/kestrel/watch.h"
#include "update_library.h"

namespace kestrel_serve {

// What a scrape says of the firmware. Reading it costs a read of the whole flash, so it is read
// once and again only when an update may have changed it.
struct FirmwareFacts {
  std::optional<update_tool::Firmware> installed;  // none: the flash could not be read, or has no identity
  std::optional<std::string> floor;                // the lowest version the board installs; none when unknown
  std::optional<bool> interrupted;                 // none when the board's mark could not be read
  bool updating = false;
  std::map<std::string, uint64_t> updatesByResult;  // "0x00000000", "0x80001008", "refused"
};

// The text of one scrape: the sensors' rows of one sample, each sensor's failed readings so far
// (one count per row) and the firmware.
std::string MetricsText(const std::vector<kestrel_tool::SensorRow>& rows, const std::vector<uint64_t>& readErrors,
                        const FirmwareFacts& firmware, double scrapeSeconds);

// The updates a history file records, by the library's result code.
std::map<std::string, uint64_t> UpdatesByResult(const std::string& historyPath);
// The lowest firmware version the board installs, as its firmware publishes it and the updater
// reads it; none when it cannot be read.
std::optional<std::string> FloorVersion();
// The installed firmware and whether an update was interrupted, read from the flash through the
// update library and from the board's CMOS. Called with the board's lock held.
void ReadFlashFacts(FirmwareFacts& facts);

// The board as several scrapers see it: scrapes that come within a second of a sample share it,
// so that any number of Prometheus servers cost the board one sample a second at most.
class BoardMetrics {
 public:
  struct Board {
    const kestrel_tool::Registrar& registrar;
    const std::vector<kestrel_tool::Item>& items;
    std::mutex& lock;                    // every library call is made under it
    std::function<void()> beforeSample;  // under the lock (the dashboard moves the board's clock on)
    std::function<bool()> updating;      // an update is being written now
    std::string historyPath;
  };
  explicit BoardMetrics(Board board);
  std::string Scrape();

  static constexpr std::chrono::milliseconds SHARED_FOR{1000};
  // How long a scrape waits for the board while an update holds it before it answers without
  // the sensors.
  static constexpr std::chrono::milliseconds BOARD_WAIT{2000};

 private:
  bool TakeBoard(std::unique_lock<std::mutex>& hold);
  bool FirmwareStale(bool updating);

  Board board_;
  std::mutex scrapeLock_;  // one sample in hand at a time; later scrapers wait for it and share it
  kestrel_tool::SensorWatch watch_;
  std::vector<uint64_t> readErrors_;
  std::optional<std::chrono::steady_clock::time_point> sampledAt_;
  bool sampled_ = false;  // the rows hold the last sample (false while the board was busy)
  FirmwareFacts firmware_;
  bool firmwareDirty_ = true, wasUpdating_ = false;
  std::string historyStamp_ = "never read";
};

}  // namespace kestrel_serve

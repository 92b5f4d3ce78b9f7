/*
 * Turns the board's sensor readings and firmware state into one text of gauges and counters.
 * BoardMetrics::Scrape drives it: it decides whether the last sample and the cached firmware facts
 * still hold, takes the board's lock to renew those that do not, and hands both to MetricsText.
 * There an Exposition gathers the text while one function after another appends its families. The
 * cached state belongs to scrapeLock_, which Scrape takes before the board's lock; sampling and
 * ReadFlashFacts run with both held.
 */
#include "tools/kestrel/serve/metrics.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tools/kestrel/items_view.h"
#include "tools/kestrel/units.h"
#include "update_library.h"
#include "updater.h"
#include "user_state.h"

namespace kestrel_serve {

using kestrel_tool::SensorRow;

namespace {

// The monitor's readouts by their unit: the family's name carries the base unit.
struct ReadoutFamily {
  // Compared by content with the symbol of the sensor's unit, so it has to match to the byte,
  // degree sign included.
  const char* symbol;  // the tool's unit for the readout
  const char* name;    // kestrel_NAME_UNIT, kestrel_NAME_min_UNIT, kestrel_NAME_max_UNIT
  const char* unit;
  const char* what;
};
// A sensor whose unit is not listed here gets no readout, limit, alarm or read error series.
// FamilyOf hands out addresses within this array and Readouts compares them, so an entry's address
// is its identity.
constexpr ReadoutFamily FAMILIES[] = {
    {"\u00B0C", "temperature", "celsius", "temperature"},
    {"RPM", "fan_speed", "rpm", "fan speed"},
    {"V", "voltage", "volts", "voltage"},
};

const ReadoutFamily* FamilyOf(const ITEM_INFO& info) {
  const kestrel_tool::ItemUnit* unit = kestrel_tool::UnitOf(info);
  for (const ReadoutFamily& f : FAMILIES)
    if (unit && std::string(unit->symbol) == f.symbol) return &f;
  return nullptr;
}

// A raw value in the family's base unit, converted as the tool shows it.
std::string BaseValue(const ITEM_INFO& info, int64_t raw) {
  // The unit is dereferenced unchecked: callers pass sensors for which FamilyOf found a family,
  // which implies a unit.
  return kestrel_tool::FormatNumber(*kestrel_tool::UnitOf(info), info, int32_t(raw));
}

// Label values escape backslash, double quote and line feed.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash goes in before the character itself, in a single pass, so an added backslash
    // is not escaped again: a"b\c becomes a\"b\\c.
    if (c == '\\' || c == '"')
      out += '\\', out += c;
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

using Labels = std::vector<std::pair<std::string, std::string>>;

// Builds the text family by family: every family's # HELP and # TYPE once, before its samples.
class Exposition {
 public:
  void Family(const std::string& name, const char* type, const std::string& help) {
    text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& name, const Labels& labels, const std::string& value) {
    text_ += name;
    // Without labels the braces are left out: "name 1"; with two labels the line reads
    // name{id="...",sensor="..."} 1.
    if (!labels.empty()) {
      text_ += '{';
      for (size_t i = 0; i < labels.size(); ++i)
        text_ += (i ? "," : "") + labels[i].first + "=\"" + Escaped(labels[i].second) + '"';
      text_ += '}';
    }
    text_ += " " + value + "\n";
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Every per-sensor series starts from this same pair, so a query can match a reading with its
// limits, alarm and error count; changing it starts new series for all of them.
Labels SensorLabels(const SensorRow& row) {
  return {{"id", kestrel_tool::Hex8(row.item->info.id)}, {"sensor", kestrel_tool::NameOf(row.item->info)}};
}

// The status doubles as the reading: its value is a raw sensor number when it succeeded and an
// error code otherwise, so this test comes before any use of the value.
bool Read(const SensorRow& row) { return kestrel_tool::Succeeded(row.reading.status); }

void Readouts(Exposition& out, const std::vector<SensorRow>& rows) {
  for (const ReadoutFamily& f : FAMILIES) {
    std::string base = std::string("kestrel_") + f.name;
    // The sensors are picked once and walked three times because the format wants all samples of a
    // family together under its header. The pointers refer into `rows`, which outlives them.
    std::vector<const SensorRow*> mine;
    for (const SensorRow& row : rows)
      if (FamilyOf(row.item->info) == &f) mine.push_back(&row);
    out.Family(base + "_" + f.unit, "gauge",
               std::string("The ") + f.what + " a sensor reads, in " + f.unit + "; absent when the reading failed.");
    for (const SensorRow* row : mine)
      if (Read(*row))
        out.Sample(base + "_" + f.unit, SensorLabels(*row), BaseValue(row->item->info, row->reading.status.value));
    out.Family(base + "_min_" + f.unit, "gauge", std::string("The lowest ") + f.what + " within the sensor's limits.");
    // Limits are written even when the reading itself failed, since they do not depend on it.
    for (const SensorRow* row : mine)
      if (row->limits.known)
        out.Sample(base + "_min_" + f.unit, SensorLabels(*row), BaseValue(row->item->info, row->limits.low));
    out.Family(base + "_max_" + f.unit, "gauge", std::string("The highest ") + f.what + " within the sensor's limits.");
    for (const SensorRow* row : mine)
      if (row->limits.known)
        out.Sample(base + "_max_" + f.unit, SensorLabels(*row), BaseValue(row->item->info, row->limits.high));
  }
}

void Alarms(Exposition& out, const std::vector<SensorRow>& rows, const std::vector<uint64_t>& readErrors) {
  out.Family("kestrel_sensor_alarm", "gauge",
             "1 while the sensor's reading is in alarm (as kestrel watch shows ALARM), else 0; absent when the reading "
             "failed.");
  for (const SensorRow& row : rows)
    if (FamilyOf(row.item->info) && Read(row))
      out.Sample("kestrel_sensor_alarm", SensorLabels(row), row.alarm ? "1" : "0");
  out.Family("kestrel_sensor_read_errors_total", "counter", "Readings of the sensor that failed since the start.");
  // Row and counter are matched by index; a row beyond the end of `readErrors` reports 0. Failed
  // rows are included here, unlike in the alarm family above.
  for (size_t i = 0; i < rows.size(); ++i)
    if (FamilyOf(rows[i].item->info))
      out.Sample("kestrel_sensor_read_errors_total", SensorLabels(rows[i]),
                 std::to_string(i < readErrors.size() ? readErrors[i] : 0));
}

// A fan's modes as kestrel watch reads them: "auto, PWM", "DC", "-- (reason)".
struct FanModes {
  std::string control, drive;  // "auto" or "manual"; "PWM", "DC", "mode N"
};
// "auto, PWM" gives auto and PWM; "DC" has no prefix and gives manual and DC; an empty text or one
// starting with "--" gives none, and the fan then has no sample in either mode family.
std::optional<FanModes> ModesOf(const std::string& text) {
  if (text.empty() || text.rfind("--", 0) == 0) return std::nullopt;
  const std::string automatic = "auto, ";
  if (text.rfind(automatic, 0) == 0) return FanModes{"auto", text.substr(automatic.size())};
  return FanModes{"manual", text};
}

void Fans(Exposition& out, const std::vector<SensorRow>& rows) {
  out.Family("kestrel_fan_control_mode", "gauge",
             "1 for the fan's control mode in the firmware's fan setup: auto (the firmware follows its temperature "
             "sources) or manual.");
  for (const SensorRow& row : rows)
    if (auto modes = ModesOf(row.mode)) {
      Labels labels = SensorLabels(row);
      // The mode is a label and the value a constant 1, so a change of mode ends one series and
      // starts another.
      labels.emplace_back("mode", modes->control);
      out.Sample("kestrel_fan_control_mode", labels, "1");
    }
  out.Family("kestrel_fan_drive_mode", "gauge", "1 for the way the fan is driven now: PWM or DC.");
  for (const SensorRow& row : rows)
    if (auto modes = ModesOf(row.mode)) {
      Labels labels = SensorLabels(row);
      labels.emplace_back("mode", modes->drive);
      out.Sample("kestrel_fan_drive_mode", labels, "1");
    }
}

void FirmwareFamilies(Exposition& out, const FirmwareFacts& f) {
  out.Family("kestrel_firmware_info", "gauge",
             "The installed firmware, read from the flash: version, date and model; absent when it cannot be read.");
  if (f.installed)
    out.Sample("kestrel_firmware_info",
               {{"version", f.installed->version}, {"date", f.installed->date}, {"model", f.installed->modelString}},
               "1");
  out.Family("kestrel_firmware_floor_info", "gauge",
             "The lowest firmware version the board installs; absent while the firmware does not tell it.");
  if (f.floor) out.Sample("kestrel_firmware_floor_info", {{"version", *f.floor}}, "1");
  out.Family("kestrel_firmware_update_in_progress", "gauge", "1 while a firmware update is being written, else 0.");
  out.Sample("kestrel_firmware_update_in_progress", {}, f.updating ? "1" : "0");
  out.Family("kestrel_firmware_update_interrupted", "gauge",
             "1 when an update was interrupted and the flash holds neither firmware whole (the update must be run "
             "again), else 0; absent when the board's mark cannot be read.");
  // Two questions in one line: the outer test is whether the mark was read at all, the inner value
  // whether it tells of an interruption.
  if (f.interrupted) out.Sample("kestrel_firmware_update_interrupted", {}, *f.interrupted ? "1" : "0");
  out.Family("kestrel_firmware_updates_total", "counter",
             "Firmware updates the history records, by the update library's result (0x00000000: installed; refused: "
             "stopped before the library was asked).");
  for (const auto& [result, count] : f.updatesByResult)
    out.Sample("kestrel_firmware_updates_total", {{"result", result}}, std::to_string(count));
}

std::string Seconds(double seconds) {
  char text[32];
  // Six decimals, so 0.0421337 is written as 0.042134.
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

// Something that changes when the history file does: its size and time of change.
std::string StampOf(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A missing history file gives the empty stamp, which still differs from the initial "never
  // read", so the first scrape counts as a change either way.
  if (ec) return "";
  auto time = std::filesystem::last_write_time(path, ec);
  return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

// The mark through the driver, as the update core reads it.
std::optional<uint8_t> ReadCmos(uint8_t index) {
  update_tool::DriverPorts ports;
  std::string error;
  if (!update_tool::LoadDriverPorts(ports, error)) return std::nullopt;
  return update_tool::ReadCmos(ports, index);
}

}  // namespace

std::string MetricsText(const std::vector<SensorRow>& rows, const std::vector<uint64_t>& readErrors,
                        const FirmwareFacts& firmware, double scrapeSeconds) {
  Exposition out;
  Readouts(out, rows);
  Alarms(out, rows, readErrors);
  Fans(out, rows);
  FirmwareFamilies(out, firmware);
  out.Family("kestrel_scrape_duration_seconds", "gauge", "How long this scrape took, sample of the sensors included.");
  out.Sample("kestrel_scrape_duration_seconds", {}, Seconds(scrapeSeconds));
  return out.Text();
}

std::map<std::string, uint64_t> UpdatesByResult(const std::string& historyPath) {
  std::map<std::string, uint64_t> counts;
  int unreadable = 0;
  // A line with command "update" and code "0x00000000" adds one under that code; a line with no
  // command and result "0x80001008" adds one under that; a line with another command is skipped.
  // The contains() tests come first because looking up an absent key in a const object is
  // undefined.
  for (const nlohmann::json& entry : update_tool::ReadHistoryFile(historyPath, unreadable)) {
    // The updater's lines carry the command and the code; the dashboard's older lines only the
    // code, as "result".
    bool update = !entry.contains("command") || entry["command"] == "update";
    const char* key = entry.contains("command") ? "code" : "result";
    if (update && entry.contains(key) && entry[key].is_string()) ++counts[entry[key].get<std::string>()];
  }
  return counts;
}

// An update is being written: by this server, or by any updater of the board (it holds the
// updater's lock from its plan to its history).
bool AnUpdateRuns(const BoardMetrics::Board& board) {
  // The callback may be left unset; the lock file is then the sole sign of an update.
  if (board.updating && board.updating()) return true;
  std::string error, path = update_tool::UpdaterLockPath(error);
  return !path.empty() && !update_tool::UpdaterLockHolder(path).empty();
}

std::optional<std::string> FloorVersion() {
  update_tool::DriverPorts ports;
  std::string error;
  if (!update_tool::LoadDriverPorts(ports, error)) return std::nullopt;
  return update_tool::VersionFloor(ports);
}

// Overwrites installed, interrupted and floor on each call, with none where a read failed, so no
// older value lingers. The update count and the updating flag are left to the caller. The mark is
// asked for even when the library did not load, since ReadCmos goes through the driver.
void ReadFlashFacts(FirmwareFacts& facts) {
  update_tool::UpdateLibrary lib{};
  std::string error;
  uint32_t loadError = 0, result = 0;
  std::optional<std::vector<uint8_t>> flash;
  bool loaded = update_tool::LoadUpdateLibrary(lib, error, loadError);
  if (loaded) flash = update_tool::ReadFlash(lib, result);
  facts.installed = flash ? update_tool::ReadFirmware(*flash) : std::nullopt;
  update_tool::BoardState state = update_tool::ReadBoardState({&lib, ReadCmos}, flash);
  facts.interrupted = state.mark ? std::optional<bool>(state.Interrupted()) : std::nullopt;
  facts.floor = loaded ? FloorVersion() : std::nullopt;
}

// Members are built in the order of their declaration: watch_ needs board_ and readErrors_ needs
// watch_'s row count, so that order must stay. The registrar, items and lock are held by reference
// and must outlive this object.
BoardMetrics::BoardMetrics(Board board)
    : board_(std::move(board)), watch_(board_.registrar, board_.items), readErrors_(watch_.Rows().size(), 0) {}

// An update holds the board for as long as it writes: a scrape then answers without the sensors
// rather than keep its scraper waiting.
bool BoardMetrics::TakeBoard(std::unique_lock<std::mutex>& hold) {
  // std::mutex has no timed lock, hence the polling: a try every 20 ms for up to BOARD_WAIT, with
  // at least one try. `hold` must come in unlocked; on true it owns the lock until the caller's
  // scope ends.
  auto until = std::chrono::steady_clock::now() + BOARD_WAIT;
  while (!hold.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The flash is read again once an update has ended here or the history changed (an updater
// ran), never while an update writes it; the history is read again when it changed.
bool BoardMetrics::FirmwareStale(bool updating) {
  // The stamp is taken before the file is read, so a line appended in between shows up as a change
  // at the next scrape.
  std::string stamp = StampOf(board_.historyPath);
  if (stamp != historyStamp_) {
    firmware_.updatesByResult = UpdatesByResult(board_.historyPath);
    firmwareDirty_ = true;
  }
  // Comparing with the previous call catches the end of an update, so this is called once per
  // scrape. The dirty flag stays set while an update runs and is cleared in Scrape after the flash
  // was read.
  if (wasUpdating_ && !updating) firmwareDirty_ = true;
  wasUpdating_ = updating;
  historyStamp_ = stamp;
  return firmwareDirty_ && !updating;
}

std::string BoardMetrics::Scrape() {
  // Taken before the lock, so the reported duration includes the wait for another scrape.
  auto started = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> scrape(scrapeLock_);
  bool updating = AnUpdateRuns(board_);
  // A scrape that waited while another sampled has started before sampledAt_: the difference is
  // negative, say -300 ms, and counts as fresh, which is how waiters share the sample.
  bool fresh = sampledAt_ && started - *sampledAt_ < SHARED_FOR;
  bool firmwareStale = FirmwareStale(updating);
  // With a fresh sample but stale firmware the board is taken for the flash alone. If it cannot be
  // had, the older facts are shown and firmwareDirty_ makes the next scrape try again.
  if (!fresh || firmwareStale) {
    std::unique_lock<std::mutex> hold(board_.lock, std::defer_lock);
    if (TakeBoard(hold)) {
      if (!fresh) {
        if (board_.beforeSample) board_.beforeSample();
        watch_.Sample();
        // Counted where a sample is taken, so scrapes that share one do not count its failures
        // twice.
        for (size_t i = 0; i < watch_.Rows().size(); ++i)
          if (!kestrel_tool::Succeeded(watch_.Rows()[i].reading.status)) ++readErrors_[i];
        sampledAt_ = std::chrono::steady_clock::now();
        sampled_ = true;
      }
      if (firmwareStale) {
        ReadFlashFacts(firmware_);
        firmwareDirty_ = false;
      }
    } else if (!fresh) {
      // The scrapes of the next second answer at once, without the sensors, rather than wait again.
      sampledAt_ = std::chrono::steady_clock::now();
      sampled_ = false;
    }
  }
  firmware_.updating = updating;
  // With no sample in hand the empty list drops every per-sensor series, error counters included;
  // the counts themselves are kept and return with the next sample.
  static const std::vector<SensorRow> none;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return MetricsText(sampled_ ? watch_.Rows() : none, readErrors_, firmware_, seconds);
}

}  // namespace kestrel_serve

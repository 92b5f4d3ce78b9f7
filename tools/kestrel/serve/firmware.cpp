#include "tools/kestrel/serve/firmware.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "flash_image.h"
#include "halvek.h"
#include "update_library.h"

namespace kestrel_serve {

void OnUpdateProgress(uint32_t left);

namespace {

using update_tool::CAPSULE_SIZE;
constexpr uint32_t CALLER_ID = 0x0100;  // an updater that writes the flash
// The history's file for a capsule the page sent: it has no path on this host.
constexpr const char* UPLOADED = "(sent to kestrel serve)";

update_tool::UpdateLibrary lib;

bool LoadUpdateLibrary(std::string& error) {
  uint32_t loadError;
  if (update_tool::loadUpdateLibrary(lib, error, loadError)) return true;
  if (loadError) error += " (error " + std::to_string(loadError) + ")";
  return false;
}

// The firmware an image or a capsule carries, found as the updater and the library find it.
std::optional<update_tool::Firmware> FirmwareOf(const uint8_t* bytes, size_t size) {
  update_tool::Bytes file(bytes, size);
  return size == CAPSULE_SIZE ? update_tool::firmwareOfCapsule(file) : update_tool::readFirmware(file);
}

// What the page shows of a firmware: version, date and model; null when there is none.
json IdentityOf(const std::optional<update_tool::Firmware>& f) {
  if (!f) return nullptr;
  return {{"version", f->version}, {"date", f->date}, {"model", f->modelString}};
}

json IdentityOf(const uint8_t* bytes, size_t size) { return IdentityOf(FirmwareOf(bytes, size)); }

// The firmware in the flash, read through the library; `result` is the read's.
std::optional<update_tool::Firmware> FlashFirmware(uint32_t& result) {
  std::optional<std::vector<uint8_t>> image = update_tool::readFlash(lib, result);
  if (!image) return std::nullopt;
  return update_tool::readFirmware(*image);
}

Outcome Refused(int status, const std::string& message) { return {status, json{{"error", message}}}; }

std::string VersionOf(const json& identity) {
  return identity.is_object() && identity.contains("version") && identity["version"].is_string()
             ? identity["version"].get<std::string>()
             : "";
}

std::string VersionAt(const json& entry, const char* key) { return entry.contains(key) ? VersionOf(entry[key]) : ""; }

// A text field of an entry; a line written by hand may hold anything.
std::string TextAt(const json& entry, const char* key) {
  return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : "";
}

// A history entry as the page shows it: the versions before, offered and installed after, and the
// result's code. Lines an earlier dashboard wrote are in that form already.
json ViewOf(const json& entry) {
  if (!entry.contains("command")) return entry;
  bool succeeded = entry.contains("result") && entry["result"] == 0;
  return {{"time", TextAt(entry, "time")},     {"from", VersionAt(entry, "before")},
          {"to", VersionAt(entry, "capsule")}, {"installed", succeeded ? VersionAt(entry, "after") : ""},
          {"result", TextAt(entry, "code")},   {"message", TextAt(entry, "message")}};
}

// The library calls back on the updating thread; it counts its 4 KB blocks down from the check's
// total.
Firmware* g_updating = nullptr;
uint32_t g_total = 0;

void HALVEK_API OnProgress(const HALVEK_PROGRESS_RECORD*) {
  if (g_updating) OnUpdateProgress(*lib.blockCount);
}

}  // namespace

void OnUpdateProgress(uint32_t left) {
  uint32_t done = left > g_total ? 0 : g_total - left;
  int percent = g_total ? int(uint64_t(done) * 100 / g_total) : 0;
  // The last percent is the confirmation's: the flash is read back before the update is done.
  g_updating->Publish("write", percent > 99 ? 99 : percent);
}

Firmware::Firmware(std::mutex& boardLock, std::string historyPath)
    : board_(boardLock), historyPath_(std::move(historyPath)) {}

Firmware::~Firmware() { WaitForUpdate(); }

void Firmware::WaitForUpdate() {
  if (worker_.joinable()) worker_.join();
}

bool Firmware::Load(std::string& error) {
  if (!loaded_) loaded_ = LoadUpdateLibrary(error);
  if (loaded_) *lib.callerId = CALLER_ID;
  return loaded_;
}

json Firmware::Installed() {
  uint32_t result;
  std::optional<update_tool::Firmware> f = FlashFirmware(result);
  if (result) return {{"error", std::string(lib.message) + " (" + update_tool::hex32(result) + ")"}};
  return f ? IdentityOf(f) : json{{"error", "the flash holds no identity block"}};
}

// The lowest version the board's secure update installs, as the firmware publishes it in CMOS.
json LowestVersion() {
  static update_tool::DriverPorts ports;
  std::string error;
  std::optional<std::string> floor;
  if (ports.getPort || update_tool::loadDriverPorts(ports, error)) floor = update_tool::versionFloor(ports);
  return floor ? json(*floor) : json(nullptr);
}

json Firmware::Status() {
  json out;
  if (running_) {
    out["installed"] = {{"error", "an update is in progress"}};
  } else {
    std::lock_guard<std::mutex> hold(board_);
    std::string error;
    out["installed"] = Load(error) ? Installed() : json{{"error", error}};
    if (loaded_) out["installed"]["lowestVersion"] = LowestVersion();
  }
  {
    std::lock_guard<std::mutex> hold(progressLock_);
    out["update"] = {{"phase", progress_.phase}, {"percent", progress_.percent}, {"message", progress_.message}};
  }
  out["history"] = History();
  return out;
}

Outcome Firmware::Check(std::string capsule) {
  if (capsule.size() != CAPSULE_SIZE)
    return Refused(400, "the file is " + std::to_string(capsule.size()) + " bytes; a firmware capsule is exactly " +
                            std::to_string(CAPSULE_SIZE) + " (0x1001000)");
  if (running_) return Refused(409, "an update is in progress");
  std::lock_guard<std::mutex> hold(board_);
  std::string error;
  if (!Load(error)) return Refused(503, error);
  uint32_t result = lib.checkImage(reinterpret_cast<uint8_t*>(capsule.data()), 0, 0);
  json out = {{"result", update_tool::hex32(result)},
              {"accepted", result == 0},
              {"message", std::string(lib.message)},
              {"capsule", IdentityOf(reinterpret_cast<const uint8_t*>(capsule.data()), capsule.size())}};
  if (!result) out["blocks"] = *lib.blockCount;
  return {200, out};
}

Outcome Firmware::StartUpdate(std::string capsule) {
  if (capsule.size() != CAPSULE_SIZE)
    return Refused(400, "the file is " + std::to_string(capsule.size()) + " bytes; a firmware capsule is exactly " +
                            std::to_string(CAPSULE_SIZE) + " (0x1001000)");
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) return Refused(409, "an update is in progress");
  std::string from, error;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(capsule.data());
  update_tool::HistoryEntry entry("update", UPLOADED, bytes, capsule.size());
  {
    std::lock_guard<std::mutex> hold(board_);
    if (!Load(error)) {
      running_ = false;
      return Refused(503, error);
    }
    uint32_t result;
    std::optional<update_tool::Firmware> installed = FlashFirmware(result);
    from = installed ? installed->version : "";
    entry.j["before"] = update_tool::firmwareJson(installed);
  }
  std::optional<update_tool::Firmware> offered = FirmwareOf(bytes, capsule.size());
  entry.j["capsule"] = update_tool::firmwareJson(offered);
  std::string to = offered ? offered->version : "";
  WaitForUpdate();
  Publish("check", 0);
  worker_ = std::thread(&Firmware::Run, this, std::move(capsule), std::move(entry));
  return {202, json{{"started", true}, {"from", from}, {"to", to}}};
}

// The check, then the write under the board's lock for its whole length: nothing else may drive
// the flash or the firmware's services while the library writes.
void Firmware::Run(std::string capsule, update_tool::HistoryEntry entry) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(capsule.data());
  uint32_t result = 0;
  {
    std::lock_guard<std::mutex> hold(board_);
    result = lib.checkImage(bytes, 0, 0);
    if (!result) {
      Publish("write", 0, lib.message);
      g_total = *lib.blockCount;
      g_updating = this;
      result = lib.updateFirmware(bytes, reinterpret_cast<uintptr_t>(&OnProgress), 0);
      g_updating = nullptr;
    }
    std::string message = lib.message;
    if (!result) Publish("confirm", 99, message);
    uint32_t readResult;
    entry.j["after"] = update_tool::firmwareJson(FlashFirmware(readResult));
    entry.finish(result, message);
    Remember(entry.j);
    running_ = false;
    Publish(result ? "failed" : "done", result ? -1 : 100, message, result);
  }
}

void Firmware::Publish(const std::string& phase, int percent, const std::string& message, uint32_t result) {
  {
    std::lock_guard<std::mutex> hold(progressLock_);
    if (progress_.phase == phase && progress_.percent == percent && message.empty()) return;
    progress_.phase = phase;
    if (percent >= 0) progress_.percent = percent;  // a failure keeps the percent it reached
    if (!message.empty()) progress_.message = message;
    progress_.result = result;
    ++progress_.serial;
  }
  changed_.notify_all();
}

void Firmware::StreamProgress(const std::function<bool(const std::string&)>& send) {
  uint64_t seen = ~uint64_t(0);
  for (;;) {
    json event;
    bool ended = false;
    {
      std::unique_lock<std::mutex> hold(progressLock_);
      changed_.wait_for(hold, std::chrono::seconds(1), [&] { return progress_.serial != seen; });
      seen = progress_.serial;
      event = {{"phase", progress_.phase},
               {"percent", progress_.percent},
               {"message", progress_.message},
               {"result", update_tool::hex32(progress_.result)}};
      ended = !running_ && progress_.phase != "check" && progress_.phase != "write" && progress_.phase != "confirm";
    }
    if (!send(event.dump()) || ended) return;
  }
}

// Only the updates: a history shared with the updater holds its verifies too.
json Firmware::History() {
  json entries = json::array();
  int unreadable = 0;
  for (const json& entry : update_tool::readHistoryFile(historyPath_, unreadable))
    if (!entry.contains("command") || entry["command"] == "update") entries.push_back(ViewOf(entry));
  return entries;
}

void Firmware::Remember(const json& entry) {
  std::string error;
  if (!update_tool::appendHistoryFile(historyPath_, entry, error))
    std::fprintf(stderr, "kestrel serve: the history was not kept: %s\n", error.c_str());
}

}  // namespace kestrel_serve

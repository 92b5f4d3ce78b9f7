#include "tools/kestrel/serve/firmware.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "flash_image.h"
#include "halvek.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "tamarack/tamarack.h"
#endif

namespace kestrel_serve {

void OnUpdateProgress(uint32_t left);

namespace {

constexpr size_t CAPSULE_SIZE = 0x1001000, IMAGE_SIZE = 0x1000000;
constexpr uint32_t CALLER_ID = 0x0100;  // an updater that writes the flash

// The update library's surface, as a host finds it.
struct Library {
  uint32_t (*checkImage)(uint8_t*, uintptr_t, uint32_t);
  uint32_t (*updateFirmware)(uint8_t*, uintptr_t, uint32_t);
  uint32_t (*getImage)(uint8_t*, uint32_t*);
  uint32_t* callerId;
  uint32_t* blockCount;
  char* message;
} lib;

#ifdef _WIN32
constexpr const char* LIBRARY_NAME = "TamarackIa32.dll";
template <typename T>
bool FindExport(HMODULE module, const char* name, T& out, std::string& error) {
  out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (!out) error = std::string(LIBRARY_NAME) + " has no export " + name;
  return out != nullptr;
}
bool LoadUpdateLibrary(std::string& error) {
  HMODULE m = LoadLibraryA(LIBRARY_NAME);
  if (!m) {
    error = std::string("cannot load ") + LIBRARY_NAME + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return FindExport(m, "ZUNA_check_bios_image", lib.checkImage, error) &&
         FindExport(m, "ZUNA_update_bios_firmware", lib.updateFirmware, error) &&
         FindExport(m, "ZUNA_get_bios_image", lib.getImage, error) &&
         FindExport(m, "ZUNA_caller_id", lib.callerId, error) &&
         FindExport(m, "ZUNA_block_count", lib.blockCount, error) && FindExport(m, "ZUNA_message", lib.message, error);
}
#else
bool LoadUpdateLibrary(std::string&) {
  lib = {ZUNA_check_bios_image, ZUNA_update_bios_firmware, ZUNA_get_bios_image,
         &ZUNA_caller_id,       &ZUNA_block_count,         ZUNA_message};
  return true;
}
#endif

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
  return text;
}

// The firmware an image or a capsule carries, found as the updater and the library find it:
// version, date and model; null when there is none.
json IdentityOf(const uint8_t* bytes, size_t size) {
  update_tool::Bytes image(bytes, size);
  if (size == CAPSULE_SIZE) {
    std::optional<size_t> at = update_tool::romOffsetOfCapsule(image);
    if (!at) return nullptr;
    image = image.subspan(*at, IMAGE_SIZE);
  }
  std::optional<update_tool::Firmware> f = update_tool::readFirmware(image);
  if (!f) return nullptr;
  return {{"version", f->version}, {"date", f->date}, {"model", f->modelString}};
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

Outcome Refused(int status, const std::string& message) { return {status, json{{"error", message}}}; }

std::string VersionOf(const json& identity) {
  return identity.is_object() && identity.contains("version") ? identity["version"].get<std::string>() : "";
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
  std::vector<uint8_t> image(IMAGE_SIZE, 0xFF);
  uint32_t length = IMAGE_SIZE;
  uint32_t result = lib.getImage(image.data(), &length);
  if (result) return {{"error", std::string(lib.message) + " (" + Hex8(result) + ")"}};
  json identity = IdentityOf(image.data(), length);
  return identity.is_null() ? json{{"error", "the flash holds no identity block"}} : identity;
}

json Firmware::Status() {
  json out;
  if (running_) {
    out["installed"] = {{"error", "an update is in progress"}};
  } else {
    std::lock_guard<std::mutex> hold(board_);
    std::string error;
    out["installed"] = Load(error) ? Installed() : json{{"error", error}};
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
  json out = {{"result", Hex8(result)},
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
  {
    std::lock_guard<std::mutex> hold(board_);
    if (!Load(error)) {
      running_ = false;
      return Refused(503, error);
    }
    from = VersionOf(Installed());
  }
  std::string to = VersionOf(IdentityOf(reinterpret_cast<const uint8_t*>(capsule.data()), capsule.size()));
  WaitForUpdate();
  Publish("check", 0);
  worker_ = std::thread(&Firmware::Run, this, std::move(capsule), from, to);
  return {202, json{{"started", true}, {"from", from}, {"to", to}}};
}

// The check, then the write under the board's lock for its whole length: nothing else may drive
// the flash or the firmware's services while the library writes.
void Firmware::Run(std::string capsule, std::string from, std::string to) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(capsule.data());
  uint32_t result = 0;
  std::string installed;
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
    if (!result) {
      Publish("confirm", 99, message);
      installed = VersionOf(Installed());
    }
    Remember({{"time", Now()},
              {"from", from},
              {"to", to},
              {"installed", installed},
              {"result", Hex8(result)},
              {"message", message}});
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
               {"result", Hex8(progress_.result)}};
      ended = !running_ && progress_.phase != "check" && progress_.phase != "write" && progress_.phase != "confirm";
    }
    if (!send(event.dump()) || ended) return;
  }
}

json Firmware::History() {
  json entries = json::array();
  std::ifstream in(historyPath_);
  for (std::string line; std::getline(in, line);) {
    json entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(entry);
  }
  return entries;
}

void Firmware::Remember(const json& entry) {
  std::ofstream out(historyPath_, std::ios::app);
  out << entry.dump() << "\n";
}

}  // namespace kestrel_serve

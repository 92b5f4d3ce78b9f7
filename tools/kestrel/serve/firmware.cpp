#include "tools/kestrel/serve/firmware.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "flash_image.h"
#include "halvek.h"
#include "update_library.h"

namespace kestrel_serve {

namespace {

using update_tool::CAPSULE_SIZE;
constexpr uint32_t CALLER_ID = 0x0100;  // an updater that writes the flash
// The history's file for a capsule the page sent: it has no path on this host.
constexpr const char* UPLOADED = "(sent to kestrel serve)";

update_tool::UpdateLibrary lib;

bool LoadUpdateLibrary(std::string& error) {
  uint32_t loadError;
  if (update_tool::LoadUpdateLibrary(lib, error, loadError)) return true;
  if (loadError) error += " (error " + std::to_string(loadError) + ")";
  return false;
}

// The firmware an image or a capsule carries, found as the updater and the library find it.
std::optional<update_tool::Firmware> FirmwareOf(const uint8_t* bytes, size_t size) {
  update_tool::Bytes file(bytes, size);
  return size == CAPSULE_SIZE ? update_tool::FirmwareOfCapsule(file) : update_tool::ReadFirmware(file);
}

// What the page shows of a firmware: version, date and model; null when there is none.
json IdentityOf(const std::optional<update_tool::Firmware>& f) {
  if (!f) return nullptr;
  return {{"version", f->version}, {"date", f->date}, {"model", f->modelString}};
}

json IdentityOf(const uint8_t* bytes, size_t size) { return IdentityOf(FirmwareOf(bytes, size)); }

// The firmware in the flash, read through the library; `result` is the read's.
std::optional<update_tool::Firmware> FlashFirmware(uint32_t& result) {
  std::optional<std::vector<uint8_t>> image = update_tool::ReadFlash(lib, result);
  if (!image) return std::nullopt;
  return update_tool::ReadFirmware(*image);
}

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
// result's code. An entry without a command is in that form already (time, from, to, installed,
// result, message) and is shown as it stands.
json ViewOf(const json& entry) {
  if (!entry.contains("command")) return entry;
  bool succeeded = entry.contains("result") && entry["result"] == 0;
  return {{"time", TextAt(entry, "time")},     {"from", VersionAt(entry, "before")},
          {"to", VersionAt(entry, "capsule")}, {"installed", succeeded ? VersionAt(entry, "after") : ""},
          {"result", TextAt(entry, "code")},   {"message", TextAt(entry, "message")}};
}

// How the page goes on past a refusal: the confirmation the API takes.
const char* RefusalHint(update_tool::Refusal refusal) {
  switch (refusal) {
    case update_tool::Refusal::SameVersion: return "; confirm the reinstall (allowReinstall) to install it again";
    case update_tool::Refusal::OlderVersion: return "; confirm the downgrade (allowOlder) to install it";
    case update_tool::Refusal::NoUsableBackup:
      return "; the page resumes only with the backup the update took (the updater's --backup FILE names another)";
    default: return "";
  }
}

// What the board says about an update that did not finish, as the page shows it.
json StateOf(const update_tool::BoardState& state) {
  return {{"interrupted", state.Interrupted()},
          {"reason", state.Interrupted() ? state.Why() : ""},
          {"cmos6E", state.mark ? json(*state.mark) : json(nullptr)},
          {"usMainSigned", state.usMainSigned}};
}

std::vector<uint8_t> BytesOf(const std::string& capsule) { return {capsule.begin(), capsule.end()}; }

}  // namespace

// The update's progress as the page follows it.
class PageEvents : public update_tool::UpdateEvents {
 public:
  explicit PageEvents(Firmware& f) : f_(f) {}
  void Note(const std::string& text) override { std::fprintf(stderr, "kestrel serve: %s\n", text.c_str()); }
  void Checked(uint32_t result, const std::string& message) override {
    if (!result) f_.Publish("write", 0, message);
  }
  void Writing(uint32_t blocks) override { total_ = blocks; }
  void Stepped(const HALVEK_PROGRESS_RECORD&, uint32_t left) override {
    uint32_t done = left > total_ ? 0 : total_ - left;
    int percent = total_ ? int(uint64_t(done) * 100 / total_) : 0;
    // The last percent is the confirmation's: the flash is read back before the update is done.
    f_.Publish("write", percent > 99 ? 99 : percent);
  }

 private:
  Firmware& f_;
  uint32_t total_ = 0;
};

Firmware::Firmware(std::mutex& boardLock, std::string historyPath)
    : board_(boardLock), historyPath_(std::move(historyPath)) {}

Firmware::~Firmware() { WaitForUpdate(); }

void Firmware::WaitForUpdate() {
  if (worker_.joinable()) worker_.join();
}

bool Firmware::Load(std::string& error) {
  if (!loaded_) loaded_ = LoadUpdateLibrary(error) && update_tool::LoadDriverPorts(ports_, error);
  if (loaded_) *lib.callerId = CALLER_ID;
  return loaded_;
}

json Firmware::Installed() {
  uint32_t result;
  std::optional<update_tool::Firmware> f = FlashFirmware(result);
  if (result) return {{"error", std::string(lib.message) + " (" + update_tool::Hex32(result) + ")"}};
  return f ? IdentityOf(f) : json{{"error", "the flash holds no identity block"}};
}

// The lowest version the board's secure update installs, as the firmware publishes it in CMOS.
static json LowestVersion(const update_tool::DriverPorts& ports) {
  std::optional<std::string> floor = update_tool::VersionFloor(ports);
  return floor ? json(*floor) : json(nullptr);
}

update_tool::UpdateBoard Firmware::Board() {
  return {&lib, [this](uint8_t index) { return update_tool::ReadCmos(ports_, index); }};
}

update_tool::UpdateRequest Firmware::Request(bool allowReinstall, bool allowOlder) const {
  update_tool::UpdateRequest request;
  request.program = "kestrel serve";
  request.file = UPLOADED;
  request.allowReinstall = allowReinstall;
  request.allowOlder = allowOlder;
  request.history = historyPath_;
  request.hint = RefusalHint;
  return request;
}

json Firmware::Status() {
  json out;
  if (running_) {
    out["installed"] = {{"error", "an update is in progress"}};
  } else {
    std::lock_guard<std::mutex> hold(board_);
    std::string error;
    if (Load(error)) {
      uint32_t result;
      auto flash = update_tool::ReadFlash(lib, result);
      std::optional<update_tool::Firmware> f = flash ? update_tool::ReadFirmware(*flash) : std::nullopt;
      out["installed"] = !flash ? json{{"error", std::string(lib.message) + " (" + update_tool::Hex32(result) + ")"}}
                         : f    ? IdentityOf(f)
                                : json{{"error", "the flash holds no identity block"}};
      if (f) out["installed"]["lowestVersion"] = LowestVersion(ports_);
      out["state"] = StateOf(update_tool::ReadBoardState(Board(), flash));
    } else {
      out["installed"] = {{"error", error}};
    }
  }
  std::string error, lockPath = update_tool::UpdaterLockPath(error);
  std::string holder = running_ || lockPath.empty() ? "" : update_tool::UpdaterLockHolder(lockPath);
  out["updater"] = holder.empty() ? json(nullptr) : json(holder);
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
  json out = {{"result", update_tool::Hex32(result)},
              {"accepted", result == 0},
              {"message", std::string(lib.message)},
              {"capsule", IdentityOf(reinterpret_cast<const uint8_t*>(capsule.data()), capsule.size())}};
  if (!result) out["blocks"] = *lib.blockCount;
  // What an update of this capsule would do, planned as the update plans it, without the lock.
  update_tool::UpdatePlan plan = update_tool::PlanUpdate(Board(), Request(false, false), BytesOf(capsule), false);
  out["installed"] = IdentityOf(plan.installed);
  out["comparison"] = update_tool::Comparison(plan.offered, plan.installed);
  out["state"] = StateOf(plan.state);
  out["plan"] = plan.Refused() ? json(nullptr) : json(update_tool::PlanName(plan.kind));
  out["refusal"] = plan.Refused() ? json(update_tool::RefusalName(plan.refusal)) : json(nullptr);
  out["reason"] = plan.reason;
  return {200, out};
}

Outcome Firmware::StartUpdate(std::string capsule, bool allowReinstall, bool allowOlder) {
  if (capsule.size() != CAPSULE_SIZE)
    return Refused(400, "the file is " + std::to_string(capsule.size()) + " bytes; a firmware capsule is exactly " +
                            std::to_string(CAPSULE_SIZE) + " (0x1001000)");
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) return Refused(409, "an update is in progress");
  std::vector<uint8_t> bytes = BytesOf(capsule);
  capsule.clear();
  update_tool::UpdateRequest request = Request(allowReinstall, allowOlder);
  std::unique_ptr<update_tool::UpdatePlan> plan;
  {
    std::lock_guard<std::mutex> hold(board_);
    std::string error;
    if (!Load(error)) {
      running_ = false;
      return Refused(503, error);
    }
    plan = std::make_unique<update_tool::UpdatePlan>(update_tool::PlanUpdate(Board(), request, bytes, true));
    if (plan->Refused()) {
      PageEvents events(*this);
      update_tool::UpdateOutcome outcome = update_tool::RunUpdate(Board(), *plan, request, bytes, events);
      running_ = false;
      return {409, json{{"error", outcome.reason}, {"refusal", update_tool::RefusalName(plan->refusal)}}};
    }
  }
  json answer = {{"started", true},
                 {"from", plan->installed ? plan->installed->version : ""},
                 {"to", plan->offered ? plan->offered->version : ""},
                 {"plan", update_tool::PlanName(plan->kind)},
                 {"backup", plan->takeBackup || plan->backupUsable ? json(plan->backupPath) : json(nullptr)}};
  WaitForUpdate();
  Publish("check", 0);
  worker_ = std::thread(&Firmware::Run, this, std::move(plan), std::move(bytes), std::move(request));
  return {202, answer};
}

// The run under the board's lock for its whole length: nothing else in this process may drive
// the flash or the firmware's services while the library writes.
void Firmware::Run(std::unique_ptr<update_tool::UpdatePlan> plan, std::vector<uint8_t> capsule,
                   const update_tool::UpdateRequest& request) {
  std::lock_guard<std::mutex> hold(board_);
  PageEvents events(*this);
  update_tool::UpdateOutcome outcome = update_tool::RunUpdate(Board(), *plan, request, capsule, events);
  bool done = !outcome.refused && outcome.result && *outcome.result == 0;
  std::string message = outcome.refused ? outcome.reason : outcome.message;
  if (done) Publish("confirm", 99, message);
  running_ = false;
  Publish(done ? "done" : "failed", done ? 100 : -1, message, outcome.result.value_or(0));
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
}

std::string Firmware::ProgressEvent(uint64_t& serial, bool& ended) {
  std::lock_guard<std::mutex> hold(progressLock_);
  serial = progress_.serial;
  ended = !running_ && progress_.phase != "check" && progress_.phase != "write" && progress_.phase != "confirm";
  return json{{"phase", progress_.phase},
              {"percent", progress_.percent},
              {"message", progress_.message},
              {"result", update_tool::Hex32(progress_.result)}}
      .dump();
}

// Only the updates: a history shared with the updater holds its verifies too.
json Firmware::History() {
  json entries = json::array();
  int unreadable = 0;
  for (const json& entry : update_tool::ReadHistoryFile(historyPath_, unreadable))
    if (!entry.contains("command") || entry["command"] == "update") entries.push_back(ViewOf(entry));
  return entries;
}

}  // namespace kestrel_serve

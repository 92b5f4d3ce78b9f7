#include "updater_lock.h"

#include <nlohmann/json.hpp>

#include "hostfs/locked_file.h"
#include "user_state.h"

namespace update_tool {

namespace {

constexpr const char* LOCK_NAME = "update.lock";
// The record of the holder is read up to this much: it is one line.
constexpr size_t MAX_RECORD = 4096;

#ifdef _WIN32
constexpr const char* SYSTEM = "Windows";
#else
constexpr const char* SYSTEM = "Linux";
#endif

// The holder's record; the byte every updater locks lies far past it (hostfs::LockedFile), so it
// stays readable to the updater that is refused.
std::string RecordOf(const hostfs::LockedFile& file) {
  std::string text;
  if (!file.read(text)) return "";
  return text.substr(0, MAX_RECORD);
}

// "update, process 4242 (Linux), since 2027-01-01T21:00:00Z"; empty for an empty record.
std::string DescribeHolder(const std::string& record) {
  if (record.empty()) return "";
  nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "an updater that left an unreadable record";
  auto text = [&](const char* key) {
    return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string("?");
  };
  std::string pid = j.contains("pid") && j["pid"].is_number_integer() ? std::to_string(j["pid"].get<long>()) : "?";
  return text("program") + ", process " + pid + " (" + text("system") + "), since " + text("since");
}

// The holder of a lock this process did not get. An empty record: the holder has its lock and
// is about to write who it is.
std::string HeldBy(const hostfs::LockedFile& file) {
  std::string holder = DescribeHolder(RecordOf(file));
  return holder.empty() ? "an updater starting" : holder;
}

}  // namespace

UpdaterLock::UpdaterLock() = default;
UpdaterLock::~UpdaterLock() { Release(); }
UpdaterLock::UpdaterLock(UpdaterLock&& other) noexcept = default;

UpdaterLock& UpdaterLock::operator=(UpdaterLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::move(other.file_);
  }
  return *this;
}

bool UpdaterLock::Held() const { return file_ != nullptr; }

UpdaterLock::Outcome UpdaterLock::Take(const std::string& path, const std::string& program, std::string& message) {
  Release();
  message.clear();
  auto file = std::make_unique<hostfs::LockedFile>();
  std::string error;
  if (!file->open(path, error)) {
    message = "cannot open the updater lock " + path + ": " + error;
    return Outcome::Failed;
  }
  // An open file description's lock: the dashboard's second update, in the same process, is
  // refused as another process's would be.
  if (!file->tryLock()) {
    message = "another update is running on this board: " + HeldBy(*file) + "; try again when it has finished";
    return Outcome::Held;
  }
  std::string left = DescribeHolder(RecordOf(*file));
  if (!left.empty()) message = "the updater lock left by " + left + ", which ended without releasing it, is taken over";
  nlohmann::json me = {{"program", program}, {"pid", ProcessId()}, {"system", SYSTEM}, {"since", UtcNow()}};
  if (!file->write(me.dump() + "\n", true)) {
    message = "cannot write the updater lock " + path;
    return Outcome::Failed;
  }
  file_ = std::move(file);
  return Outcome::Taken;
}

void UpdaterLock::Release() {
  if (!file_) return;
  // Closing the file drops the lock; an empty record tells the next one nobody died holding it.
  (void)file_->write("", true);
  file_.reset();
}

std::string UpdaterLockPath(std::string& error) {
  std::string board = Environment("BOARD_STATE_DIR");
  if (!board.empty()) {
#ifdef _WIN32
    // A Unix path handed to a Windows program under Wine, reached through the drive that maps the root.
    if (board[0] == '/') board = "Z:" + board;
#endif
    return board + "/" + LOCK_NAME;
  }
  std::string directory = StateDirectory(error);
  return directory.empty() ? "" : directory + "/" + LOCK_NAME;
}

std::string UpdaterLockHolder(const std::string& path) {
  hostfs::LockedFile file;
  std::string error;
  if (!file.open(path, error)) return "";
  bool free = file.tryLock();  // closing the file drops it again
  return free ? "" : HeldBy(file);
}

}  // namespace update_tool

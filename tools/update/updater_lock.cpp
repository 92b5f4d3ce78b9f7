#include "updater_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "user_state.h"

namespace update_tool {

namespace {

constexpr const char* LOCK_NAME = "update.lock";
// The byte every updater locks lies far past the holder's record: Windows locks are mandatory,
// and the record must stay readable to the updater that is refused.
constexpr uint64_t LOCK_OFFSET = 1ull << 30;

#ifdef _WIN32
constexpr const char* SYSTEM = "Windows";
long processId() { return long(GetCurrentProcessId()); }
#else
constexpr const char* SYSTEM = "Linux";
long processId() { return long(getpid()); }
#endif

// The file, opened or made; no lock yet.
struct LockFile {
#ifdef _WIN32
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit LockFile(HANDLE held) : h(held) {}
  explicit LockFile(const std::string& path) {
    h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  bool open() const { return h != INVALID_HANDLE_VALUE; }
  void close() {
    if (open()) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
  bool lock() {
    OVERLAPPED at{};
    at.Offset = DWORD(LOCK_OFFSET);
    at.OffsetHigh = DWORD(LOCK_OFFSET >> 32);
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
  }
  std::string read() const {
    std::string text;
    char buffer[512];
    DWORD got = 0;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    while (text.size() < 4096 && ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
  }
  bool write(const std::string& text) {
    DWORD put = 0;
    return SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           (text.empty() || (WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size())) &&
           SetEndOfFile(h) && FlushFileBuffers(h);
  }
#else
  int fd = -1;
  explicit LockFile(int held) : fd(held) {}
  explicit LockFile(const std::string& path) { fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666); }
  bool open() const { return fd >= 0; }
  void close() {
    if (open()) ::close(fd);
    fd = -1;
  }
  // An open file description's lock: the dashboard's second update, in the same process, is
  // refused as another process's would be.
  bool lock() {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(LOCK_OFFSET);
    range.l_len = 1;
    int rc;
    while ((rc = ::fcntl(fd, F_OFD_SETLK, &range)) != 0 && errno == EINTR) {
    }
    return rc == 0;
  }
  std::string read() const {
    std::string text;
    char buffer[512];
    ssize_t got;
    while (text.size() < 4096 && (got = ::pread(fd, buffer, sizeof buffer, off_t(text.size()))) > 0)
      text.append(buffer, size_t(got));
    return text;
  }
  bool write(const std::string& text) {
    return ::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()) &&
           ::ftruncate(fd, off_t(text.size())) == 0 && ::fsync(fd) == 0;
  }
#endif
};

// "update, process 4242 (Linux), since 2027-01-01T21:00:00Z"; empty for an empty record.
std::string describeHolder(const std::string& record) {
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
std::string heldBy(const LockFile& file) {
  std::string holder = describeHolder(file.read());
  return holder.empty() ? "an updater starting" : holder;
}

std::string environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

UpdaterLock::UpdaterLock(UpdaterLock&& other) noexcept { *this = std::move(other); }

UpdaterLock& UpdaterLock::operator=(UpdaterLock&& other) noexcept {
  if (this != &other) {
    release();
#ifdef _WIN32
    std::swap(handle_, other.handle_);
#else
    std::swap(fd_, other.fd_);
#endif
  }
  return *this;
}

bool UpdaterLock::held() const {
#ifdef _WIN32
  return handle_ != nullptr;
#else
  return fd_ >= 0;
#endif
}

UpdaterLock::Outcome UpdaterLock::take(const std::string& path, const std::string& program, std::string& message) {
  release();
  message.clear();
  LockFile file(path);
  if (!file.open()) {
    message = "cannot open the updater lock " + path + ": " + std::strerror(errno);
    return Outcome::Failed;
  }
  if (!file.lock()) {
    message = "another update is running on this board: " + heldBy(file) + "; try again when it has finished";
    file.close();
    return Outcome::Held;
  }
  std::string left = describeHolder(file.read());
  if (!left.empty()) message = "the updater lock left by " + left + ", which ended without releasing it, is taken over";
  nlohmann::json me = {{"program", program}, {"pid", processId()}, {"system", SYSTEM}, {"since", utcNow()}};
  if (!file.write(me.dump() + "\n")) {
    file.close();
    message = "cannot write the updater lock " + path;
    return Outcome::Failed;
  }
#ifdef _WIN32
  handle_ = file.h;
#else
  fd_ = file.fd;
#endif
  return Outcome::Taken;
}

void UpdaterLock::release() {
  if (!held()) return;
#ifdef _WIN32
  LockFile file{HANDLE(handle_)};
  handle_ = nullptr;
#else
  LockFile file{fd_};
  fd_ = -1;
#endif
  // Closing the file drops the lock; an empty record tells the next one nobody died holding it.
  (void)file.write("");
  file.close();
}

std::string updaterLockPath(std::string& error) {
  std::string board = environment("BOARD_STATE_DIR");
  if (!board.empty()) {
#ifdef _WIN32
    // A Unix path handed to a Windows program under Wine, reached through the drive that maps the root.
    if (board[0] == '/') board = "Z:" + board;
#endif
    return board + "/" + LOCK_NAME;
  }
  std::string directory = stateDirectory(error);
  return directory.empty() ? "" : directory + "/" + LOCK_NAME;
}

std::string updaterLockHolder(const std::string& path) {
  LockFile file(path);
  if (!file.open()) return "";
  bool free = file.lock();  // closing the file drops it again
  std::string holder = free ? "" : heldBy(file);
  file.close();
  return holder;
}

}  // namespace update_tool

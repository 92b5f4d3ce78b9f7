#include "board/machine/state_store.h"

#include <cerrno>
#include <cstdio>
#include <sstream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "board/machine/host_path.h"
#include "hostfs/input_file.h"

namespace board {

namespace {
constexpr const char* kLockName = "board.lock";
// One byte far past the generation table is what every process locks, so the table itself
// stays readable and writable through any handle (Windows locks are mandatory). Native and
// Windows processes lock the same byte, so a native program and one under Wine exclude each other.
constexpr uint64_t kLockOffset = 1ull << 30;

#ifndef _WIN32
std::string systemError() { return std::strerror(errno); }
#endif
}  // namespace

// The directory's lock file: an exclusive lock for the duration of a request, and the table
// of each state file's generation, which a writer raises so the others know to reload.
class StateStore::DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& path) : path_(path) {
#ifdef _WIN32
    handle_ =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw StateError("cannot write board state " + path);
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw StateError("cannot write board state " + path + ": " + systemError());
#endif
  }
  ~DirectoryLock() {
#ifdef _WIN32
    CloseHandle(handle_);
#else
    ::close(fd_);
#endif
  }

  void lock() { setLock(true); }
  void unlock() { setLock(false); }

  std::string read() const {
    std::string text;
    char buffer[4096];
#ifdef _WIN32
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    DWORD got = 0;
    while (ReadFile(handle_, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
#else
    off_t at = 0;
    ssize_t got;
    while ((got = ::pread(fd_, buffer, sizeof buffer, at)) > 0) {
      text.append(buffer, size_t(got));
      at += got;
    }
#endif
    return text;
  }

  void write(const std::string& text) {
#ifdef _WIN32
    DWORD put = 0;
    bool ok = SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
              WriteFile(handle_, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size() &&
              SetEndOfFile(handle_);
#else
    bool ok =
        ::pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size()) && ::ftruncate(fd_, off_t(text.size())) == 0;
#endif
    if (!ok) throw StateError("cannot write the board's lock " + path_);
  }

 private:
  void setLock(bool on) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = DWORD(kLockOffset);
    at.OffsetHigh = DWORD(kLockOffset >> 32);
    BOOL ok = on ? LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) : UnlockFileEx(handle_, 0, 1, 0, &at);
    if (!ok && on) throw StateError("cannot lock the board's lock " + path_);
#else
    // An open file description's lock: held by this board alone, not by every descriptor of
    // the process, and seen by the record locks Wine's server takes for its processes.
    struct flock range {};
    range.l_type = on ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(kLockOffset);
    range.l_len = 1;
    int rc;
    while ((rc = ::fcntl(fd_, F_OFD_SETLKW, &range)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && on) throw StateError("cannot lock the board's lock " + path_ + ": " + systemError());
#endif
  }

  std::string path_;
#ifdef _WIN32
  HANDLE handle_;
#else
  int fd_;
#endif
};

StateStore::StateStore(std::string directory) : directory_(std::move(directory)) {}
StateStore::~StateStore() = default;
StateStore::StateStore(StateStore&& other) noexcept
    : directory_(std::move(other.directory_)),
      lock_(std::move(other.lock_)),
      depth_(other.depth_),
      tableChanged_(other.tableChanged_),
      generations_(std::move(other.generations_)),
      seen_(std::move(other.seen_)),
      watchers_(std::move(other.watchers_)) {}

std::string StateStore::pathOf(const std::string& name) const { return hostPath(directory_ + "/" + name); }

StateStore::Request::Request(StateStore& store) : store_(&store) { store_->enter(); }
StateStore::Request::~Request() {
  try {
    store_->leave();
  } catch (const StateError&) {
    // The files were written; only the note that they changed was not, and a destructor has
    // no caller to tell. The lock is released either way.
  }
}

void StateStore::enter() {
  if (!persistent() || depth_++ > 0) return;
  try {
    if (!lock_) lock_ = std::make_unique<DirectoryLock>(pathOf(kLockName));
    lock_->lock();
    generations_.clear();
    std::istringstream table(lock_->read());
    std::string name;
    uint64_t number;
    while (table >> name >> number) generations_[name] = number;
    for (const auto& [file, reload] : watchers_) {
      uint64_t now = generation(file);
      if (now == seen_[file]) continue;
      seen_[file] = now;
      reload();
    }
  } catch (...) {
    leave();
    throw;
  }
}

void StateStore::leave() {
  if (!persistent() || --depth_ > 0 || !lock_) return;
  std::string text;
  if (tableChanged_) {
    for (const auto& [name, generation] : generations_) text += name + " " + std::to_string(generation) + "\n";
  }
  bool write = tableChanged_;
  tableChanged_ = false;
  try {
    if (write) lock_->write(text);
  } catch (...) {
    lock_->unlock();
    throw;
  }
  lock_->unlock();
}

uint64_t StateStore::generation(const std::string& name) const {
  auto it = generations_.find(name);
  return it == generations_.end() ? 0 : it->second;
}

void StateStore::watch(const std::string& name, std::function<void()> reload) { watchers_[name] = std::move(reload); }

void StateStore::changed(const std::string& name) {
  seen_[name] = ++generations_[name];
  tableChanged_ = true;
}

bool StateStore::read(const std::string& name, const std::function<uint8_t*(size_t)>& place) {
  if (!persistent()) return false;
  Request request(*this);
  std::string path = pathOf(name);
  std::string kind = hostfs::notRegularFile(path);
  if (!kind.empty()) throw StateError("board state " + path + " is " + kind + ", not a state file");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  seen_[name] = generation(name);
  // A regular file: its size is known before it is read, and a read that comes short failed.
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  bool failed = size < 0 || std::fseek(f, 0, SEEK_SET) != 0;
  try {
    if (!failed) {
      uint8_t* to = place(size_t(size));
      failed = std::fread(to, 1, size_t(size), f) != size_t(size) || std::fgetc(f) != EOF;
    }
  } catch (...) {
    std::fclose(f);
    throw;
  }
  std::fclose(f);
  if (failed) throw StateError("board state " + path + " cannot be read");
  return true;
}

bool StateStore::load(const std::string& name, std::vector<uint8_t>& bytes) {
  return read(name, [&](size_t size) {
    bytes.resize(size);
    return bytes.data();
  });
}

void StateStore::checkSize(const std::string& name, size_t stored, size_t size) const {
  if (stored != size)
    throw StateError("board state " + pathOf(name) + " is " + std::to_string(stored) + " bytes, " +
                     (stored < size ? "truncated" : "too long") + ": the board keeps " + std::to_string(size) +
                     " there");
}

bool StateStore::loadExact(const std::string& name, std::vector<uint8_t>& bytes, size_t size) {
  return read(name, [&](size_t stored) {
    checkSize(name, stored, size);
    bytes.resize(size);
    return bytes.data();
  });
}

bool StateStore::loadInto(const std::string& name, uint8_t* to, size_t size) {
  return read(name, [&](size_t stored) {
    checkSize(name, stored, size);
    return to;
  });
}

void StateStore::save(const std::string& name, const uint8_t* data, size_t size) {
  if (!persistent()) return;
  Request request(*this);
  std::string path = pathOf(name), temp = path + ".new";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) throw StateError("cannot write board state " + temp);
  bool ok = std::fwrite(data, 1, size, f) == size && std::fflush(f) == 0;
#ifdef _WIN32
  ok = ok && _commit(_fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  ok = ok && MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
  ok = ok && ::fsync(fileno(f)) == 0;
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
#endif
  if (!ok) {
    std::remove(temp.c_str());
    throw StateError("cannot write board state " + path);
  }
  changed(name);
}

void StateStore::remove(const std::string& name) {
  if (!persistent()) return;
  Request request(*this);
  std::string path = pathOf(name);
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) throw StateError("cannot remove board state " + path);
  changed(name);
}

void StateStore::saveRange(const std::string& name, size_t offset, const uint8_t* data, size_t size) {
  if (!persistent()) return;
  Request request(*this);
  std::FILE* f = std::fopen(pathOf(name).c_str(), "r+b");
  if (!f) throw StateError("cannot update board state " + pathOf(name));
  bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw StateError("cannot update board state " + pathOf(name));
  changed(name);
}

}  // namespace board

#pragma once
// The two things the board's state directory needs of the host's file system, the same for a
// native process and one under Wine: a small file that every process locks to take its turn
// (and that holds a short text), and a whole file replaced atomically.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace hostfs {

// One byte far past the text is what every process locks, so the text itself stays readable and
// writable through any handle (Windows locks are mandatory). Native and Windows processes lock
// the same byte, so a native program and one under Wine exclude each other.
class LockedFile {
 public:
  static constexpr uint64_t kLockOffset = 1ull << 30;

  // False, with `error` set, when the file can be neither opened nor created.
  bool open(const std::string& path, std::string& error) {
#ifdef _WIN32
    handle_ =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return error = "cannot open it", false;
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return error = std::strerror(errno), false;
#endif
    return true;
  }
  ~LockedFile() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Waits for the lock; false when the host refuses it.
  [[nodiscard]] bool lock() { return setLock(true, true); }
  // Never waits: false when another holds the lock (or the host refuses it).
  [[nodiscard]] bool tryLock() { return setLock(true, false); }
  void unlock() { (void)setLock(false, false); }

  // The whole text; false when a read fails.
  [[nodiscard]] bool read(std::string& text) const {
    text.clear();
    char buffer[4096];
#ifdef _WIN32
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
    DWORD got = 0;
    for (;;) {
      if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) return false;
      if (got == 0) return true;
      text.append(buffer, got);
    }
#else
    off_t at = 0;
    for (;;) {
      ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      text.append(buffer, size_t(got));
      at += got;
    }
#endif
  }

  // Replaces the text in place; false when the write or the new length fails. `durable`: on the
  // disk before it returns.
  [[nodiscard]] bool write(const std::string& text, bool durable = false) {
#ifdef _WIN32
    DWORD put = 0;
    return SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           (text.empty() ||
            (WriteFile(handle_, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size())) &&
           SetEndOfFile(handle_) && (!durable || FlushFileBuffers(handle_));
#else
    return ::pwrite(fd_, text.data(), text.size(), 0) == ssize_t(text.size()) &&
           ::ftruncate(fd_, off_t(text.size())) == 0 && (!durable || ::fsync(fd_) == 0);
#endif
  }

 private:
  bool setLock(bool on, bool wait) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = DWORD(kLockOffset);
    at.OffsetHigh = DWORD(kLockOffset >> 32);
    DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return on ? LockFileEx(handle_, flags, 0, 1, 0, &at) : UnlockFileEx(handle_, 0, 1, 0, &at);
#else
    // An open file description's lock: held by this handle alone, not by every descriptor of
    // the process, and seen by the record locks Wine's server takes for its processes.
    struct flock range {};
    range.l_type = on ? F_WRLCK : F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(kLockOffset);
    range.l_len = 1;
    int rc;
    while ((rc = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range)) != 0 && errno == EINTR) {
    }
    return rc == 0;
#endif
  }

#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// Replaces `path` with the bytes: a temporary file beside it, flushed to the disk, renamed over
// it. False when any step fails; the temporary file is then removed and `path` is as it was.
[[nodiscard]] inline bool replaceFile(const std::string& path, const uint8_t* data, size_t size) {
  std::string temp = path + ".new";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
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
  if (!ok) std::remove(temp.c_str());
  return ok;
}

}  // namespace hostfs

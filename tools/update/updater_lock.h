#pragma once
// One updater at a time for a board. The lock is a file in the directory every process driving
// the board sees (BOARD_STATE_DIR; the updater's state directory when the board keeps no state):
// the holder keeps a byte-range lock on it for as long as it holds it, and writes into it who it
// is (program, process id, since when) for the message a second updater shows. The byte-range
// lock is what decides: the system drops it when its holder ends, however it ends, so a lock
// file left by a process that died is free and is taken over. Native programs take an open file
// description's lock, Windows programs LockFileEx on the same byte; Wine's server mirrors its
// processes' locks as record locks, so the two kinds of program exclude each other.
#include <memory>
#include <string>

namespace hostfs {
class LockedFile;
}

namespace update_tool {

class UpdaterLock {
 public:
  UpdaterLock();
  ~UpdaterLock();
  UpdaterLock(UpdaterLock&& other) noexcept;
  UpdaterLock& operator=(UpdaterLock&& other) noexcept;
  UpdaterLock(const UpdaterLock&) = delete;
  UpdaterLock& operator=(const UpdaterLock&) = delete;

  enum class Outcome { Taken, Held, Failed };
  // Never waits. Held: `message` names the holder. Failed: `message` says why. Taken: `message`
  // names the holder that died without releasing it, or is empty.
  [[nodiscard]] Outcome Take(const std::string& path, const std::string& program, std::string& message);
  // Clears the file's holder and drops the lock; the file stays, so that no process can open a
  // name another is about to remove.
  void Release();
  bool Held() const;

 private:
  std::unique_ptr<hostfs::LockedFile> file_;
};

// The lock file for the board this process drives; empty with `error` set when there is none.
std::string UpdaterLockPath(std::string& error);
// Who holds the lock now, as the refusal names it; empty when nobody does. Takes nothing.
std::string UpdaterLockHolder(const std::string& path);

}  // namespace update_tool

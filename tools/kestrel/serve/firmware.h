#pragma once
// The firmware page's side: the installed version read from the flash, a capsule checked by the
// update library, the update on a thread of its own with its progress, and the history of the
// updates this host made.
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tools/kestrel/serve/board_items.h"
#include "user_state.h"

namespace kestrel_serve {

class Firmware {
 public:
  // `boardLock`: the lock the item library is called under (both libraries drive one board).
  Firmware(std::mutex& boardLock, std::string historyPath);
  ~Firmware();

  json Status();
  // The capsule's bytes as the page sent them.
  Outcome Check(std::string capsule);
  Outcome StartUpdate(std::string capsule);
  // The progress as an event; `serial` changes with each change, `ended` once the update in hand
  // (if any) has ended. Never waits.
  std::string ProgressEvent(uint64_t& serial, bool& ended);
  bool Updating() const { return running_; }
  void WaitForUpdate();

 private:
  struct Progress {
    std::string phase = "idle";  // idle, check, write, confirm, done, failed
    int percent = 0;
    std::string message;
    uint32_t result = 0;
    uint64_t serial = 0;  // bumps with each change
  };
  bool Load(std::string& error);
  json Installed();  // under the board lock
  void Run(std::string capsule, update_tool::HistoryEntry entry);
  void Publish(const std::string& phase, int percent, const std::string& message = "", uint32_t result = 0);
  json History();
  void Remember(const json& entry);

  std::mutex& board_;
  std::string historyPath_;
  std::mutex progressLock_;
  Progress progress_;
  std::atomic<bool> running_{false};
  std::thread worker_;
  bool loaded_ = false;

  friend void OnUpdateProgress(uint32_t left);
};

}  // namespace kestrel_serve

#pragma once
// The firmware page's side over the updater's core: the installed version and the board's state
// read from the flash, a capsule checked and compared with it, the update planned as the
// updater plans it (the same refusals, backup and resume) and run on a thread of its own with
// its progress, and the history of the updates this host made.
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tools/kestrel/serve/board_items.h"
#include "updater.h"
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
  // A reinstall or a downgrade only when the page confirmed it.
  Outcome StartUpdate(std::string capsule, bool allowReinstall, bool allowOlder);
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
  update_tool::UpdateBoard Board();
  update_tool::UpdateRequest Request(bool allowReinstall, bool allowOlder) const;
  void Run(std::unique_ptr<update_tool::UpdatePlan> plan, std::vector<uint8_t> capsule,
           const update_tool::UpdateRequest& request);
  void Publish(const std::string& phase, int percent, const std::string& message = "", uint32_t result = 0);
  json History();

  std::mutex& board_;
  std::string historyPath_;
  std::mutex progressLock_;
  Progress progress_;
  std::atomic<bool> running_{false};
  std::thread worker_;
  bool loaded_ = false;
  update_tool::DriverPorts ports_{};

  friend class PageEvents;
};

}  // namespace kestrel_serve

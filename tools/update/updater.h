#pragma once
// The one update every front end runs (the command line, the dashboard): a plan, then a run.
// Planning takes the updater lock, reads the installed firmware and the board's state, and
// either refuses with its reason or says what the update will do (install, reinstall,
// downgrade, resume), which backup it writes or takes the board's data from, and the library's
// flags. Running restores the board's own data for a resume, checks, writes the backup, drives
// the library and keeps the history; the lock is released once the history holds the entry.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flash_image.h"
#include "halvek.h"
#include "regs/update_mark.h"
#include "tamarack/tamarack_api.h"
#include "update_library.h"
#include "updater_lock.h"
#include "user_state.h"

namespace update_tool {

using update_mark::CMOS_UPDATE_MARK;
using update_mark::UPDATE_IN_PROGRESS;

// The board as the core reaches it: the update library, and the CMOS read through the driver
// (each front end finds the driver's port calls its own way).
struct UpdateBoard {
  UpdateLibrary* lib;
  std::function<std::optional<uint8_t>(uint8_t index)> readCmos;
};

// What the board says about an unfinished update: the mark in CMOS, and a FV_US_MAIN volume
// whose signature the update writes last.
struct BoardState {
  std::optional<uint8_t> mark;
  bool usMainSigned = true;
  bool Interrupted() const { return (mark && *mark == UPDATE_IN_PROGRESS) || !usMainSigned; }
  // "CMOS 0x6E is 0x5A" or "FV_US_MAIN has no volume signature"
  std::string Why() const;
};
BoardState ReadBoardState(const UpdateBoard& board, const std::optional<std::vector<uint8_t>>& flash);

// "newer", "older", "same" or "unknown": the capsule against the installed firmware.
const char* Comparison(const std::optional<Firmware>& capsule, const std::optional<Firmware>& installed);

enum class Refusal {
  None,
  SameVersion,
  OlderVersion,
  ResumeWithSelectedRegions,
  NoUsableBackup,
  AnotherUpdate,
  NoLock,
  FlashUnreadableForBackup,
  BackupNotWritten,
};

// What the owner asked for.
struct UpdateRequest {
  std::string program;  // who holds the lock while the update runs
  std::string file;     // the capsule as the history names it
  uint32_t flags = 0;
  bool allowReinstall = false, allowOlder = false, noBackup = false, resumeWithoutBackup = false;
  std::string backup;   // the backup to write, or to resume from; empty: the state directory's
  std::string history;  // the history file; empty: the state directory's
  // What the front end adds to a refusal's reason: how its user goes on (an option, a field).
  const char* (*hint)(Refusal) = nullptr;
};

enum class PlanKind { Install, Reinstall, Downgrade, Resume };
const char* PlanName(PlanKind kind);

// "same-version", "older-version", ...: the refusal as the API names it.
const char* RefusalName(Refusal refusal);

struct UpdatePlan {
  Refusal refusal = Refusal::None;
  std::string reason;  // the refusal as the tools say it
  PlanKind kind = PlanKind::Install;
  std::optional<std::vector<uint8_t>> flash;  // as planning read it: the backup's bytes (none for a resume)
  uint32_t readResult = 0;
  std::optional<Firmware> installed, offered;
  BoardState state;
  std::string backupPath;  // written before the update, or (resume) the copy of the board's data checked
  bool takeBackup = false;
  bool backupUsable = false;       // a resume: backupPath passed the check (false: resuming without it)
  uint32_t flags = 0;              // the library's
  std::vector<std::string> notes;  // what the updater tells before it goes on, in order
  HistoryEntry entry;
  UpdaterLock lock;

  bool Refused() const { return refusal != Refusal::None; }
  explicit UpdatePlan(HistoryEntry e) : entry(std::move(e)) {}
};

// With `lock`, the plan holds the updater lock until the run ends (a check plans without it).
UpdatePlan PlanUpdate(const UpdateBoard& board, const UpdateRequest& request, const std::vector<uint8_t>& capsule,
                      bool lock);

// What a front end shows while the update runs.
class UpdateEvents {
 public:
  virtual ~UpdateEvents() = default;
  virtual void Note(const std::string& /*text*/) {}
  virtual void Warning(const std::string& text) { Note(text); }
  virtual void Checked(uint32_t /*result*/, const std::string& /*message*/) {}
  virtual void BackedUp(const std::string& /*path*/) {}
  // No progress callback is handed to the library when this is false.
  virtual bool WantsProgress() { return true; }
  virtual void Writing(uint32_t /*blocks*/) {}
  virtual void Stepped(const HALVEK_PROGRESS_RECORD& /*record*/, uint32_t /*blocksLeft*/) {}
};

struct UpdateOutcome {   // NOLINT(bugprone-exception-escape): json's members, moved, do not throw
  bool refused = false;  // the updater refused (the plan's reason, or a backup not written)
  std::string reason;
  std::optional<uint32_t> result;  // the library's, once it was asked
  std::string message;             // the library's
  bool checkFailed = false;
  nlohmann::json after;  // the firmware in the flash afterwards
};

// The capsule's image takes the board's data for a resume, so the run changes it.
UpdateOutcome RunUpdate(const UpdateBoard& board, UpdatePlan& plan, const UpdateRequest& request,
                        std::vector<uint8_t>& capsule, UpdateEvents& events);

}  // namespace update_tool

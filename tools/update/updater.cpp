#include "updater.h"

#include <cstring>

#include "board_identity.h"

namespace update_tool {

namespace {

// The library calls back with no context of the caller's: one update runs at a time in a process
// (the updater lock sees to it), and this is its front end.
UpdateEvents* g_events = nullptr;
const UpdateLibrary* g_lib = nullptr;

void HALVEK_API OnProgress(const HALVEK_PROGRESS_RECORD* record) {
  if (g_events) g_events->Stepped(*record, *g_lib->blockCount);
}

void Refuse(UpdatePlan& plan, const UpdateRequest& request, Refusal refusal, const std::string& reason) {
  plan.refusal = refusal;
  plan.reason = reason + (request.hint ? request.hint(refusal) : "");
}

// A backup that can stand in for the board's data: a whole image of this board, taken outside an
// update, with its BSA_ block and a readable NVRAM record block. Its bytes are not kept: the
// firmware puts back the board's data it kept itself.
bool UsableBackup(const std::string& path, std::string& error) {
  using board_identity::NVRAM_RECORD_BLOCK;
  using board_identity::NVRAM_RECORD_BLOCK_SIZE;
  std::vector<uint8_t> backup;
  if (!ReadWholeFile(path, backup, error)) return false;
  if (backup.size() != IMAGE_SIZE) return error = path + " is not a 16 MB flash image", false;
  auto f = ReadFirmware(backup);
  if (!f || f->project != board_identity::PROJECT_TAG)
    return error = path + " is not a flash image of this board", false;
  if (!VolumeSigned(backup, "FV_US_MAIN")) return error = path + " was itself taken during an update", false;
  if (!FindBsa(backup, "FV_US_MAIN")) return error = path + " holds no BSA_ block", false;
  if (!ReadRecords(Bytes(backup).subspan(NVRAM_RECORD_BLOCK, NVRAM_RECORD_BLOCK_SIZE)))
    return error = path + " holds no readable NVRAM record block", false;
  return true;
}

// The lock comes first: nothing a second updater reads may be changing under it.
bool TakeLock(UpdatePlan& plan, const UpdateRequest& request) {
  std::string error, path = UpdaterLockPath(error);
  if (path.empty()) {
    Refuse(plan, request, Refusal::NoLock, "the updater lock has no place: " + error);
    return false;
  }
  std::string message;
  switch (plan.lock.Take(path, request.program, message)) {
    case UpdaterLock::Outcome::Held: Refuse(plan, request, Refusal::AnotherUpdate, message); return false;
    case UpdaterLock::Outcome::Failed: Refuse(plan, request, Refusal::NoLock, message); return false;
    case UpdaterLock::Outcome::Taken: break;
  }
  if (!message.empty()) plan.notes.push_back("update: " + message);
  return true;
}

}  // namespace

std::string BoardState::Why() const {
  return mark && *mark == UPDATE_IN_PROGRESS ? "CMOS 0x6E is 0x5A" : "FV_US_MAIN has no volume signature";
}

BoardState ReadBoardState(const UpdateBoard& board, const std::optional<std::vector<uint8_t>>& flash) {
  return {board.readCmos(CMOS_UPDATE_MARK), !flash || VolumeSigned(*flash, "FV_US_MAIN")};
}

const char* Comparison(const std::optional<Firmware>& capsule, const std::optional<Firmware>& installed) {
  if (!capsule || !installed) return "unknown";
  int c = CompareVersions(capsule->version, installed->version);
  return c > 0 ? "newer" : c < 0 ? "older" : "same";
}

const char* PlanName(PlanKind kind) {
  switch (kind) {
    case PlanKind::Install: return "install";
    case PlanKind::Reinstall: return "reinstall";
    case PlanKind::Downgrade: return "downgrade";
    case PlanKind::Resume: return "resume";
  }
  return "?";
}

const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::None: return "";
    case Refusal::SameVersion: return "same-version";
    case Refusal::OlderVersion: return "older-version";
    case Refusal::ResumeWithSelectedRegions: return "resume-with-selected-regions";
    case Refusal::NoUsableBackup: return "no-usable-backup";
    case Refusal::AnotherUpdate: return "another-update";
    case Refusal::NoLock: return "no-lock";
    case Refusal::FlashUnreadableForBackup: return "flash-unreadable-for-backup";
    case Refusal::BackupNotWritten: return "backup-not-written";
  }
  return "?";
}

UpdatePlan PlanUpdate(const UpdateBoard& board, const UpdateRequest& request, const std::vector<uint8_t>& capsule,
                      bool lock) {
  UpdatePlan plan(HistoryEntry("update", request.file, capsule.data(), capsule.size()));
  auto refused = [&](Refusal refusal, const std::string& reason) -> UpdatePlan&& {
    Refuse(plan, request, refusal, reason);
    return std::move(plan);
  };
  plan.offered = FirmwareOfCapsule(capsule);
  plan.entry.j["capsule"] = FirmwareJson(plan.offered);
  // Refused for another update, the history has no flash to tell of: it may be half written.
  plan.entry.j["before"] = nullptr;
  if (lock && !TakeLock(plan, request)) return plan;
  plan.flash = ReadFlash(*board.lib, plan.readResult);
  plan.installed = plan.flash ? ReadFirmware(*plan.flash) : std::nullopt;
  plan.entry.j["before"] = FirmwareJson(plan.installed);
  plan.state = ReadBoardState(board, plan.flash);
  std::string error, directory = StateDirectory(error);
  plan.backupPath = !request.backup.empty() ? request.backup : directory.empty() ? "" : DefaultBackupPath(directory);
  plan.flags = request.flags;
  bool resume = plan.state.Interrupted();
  plan.entry.j["resumed"] = resume;

  if (resume) {
    plan.kind = PlanKind::Resume;
    plan.notes.push_back("update: the board reports an update that did not finish (" + plan.state.Why() +
                         "); resuming it");
    if (plan.flags & FLAG_SELECTED_REGIONS)
      return refused(Refusal::ResumeWithSelectedRegions, "an interrupted update resumes with every region");
    // A resume writes no backup: the flash as it was read is not needed past the plan.
    plan.flash.reset();
    std::string why;
    plan.backupUsable = !plan.backupPath.empty() && UsableBackup(plan.backupPath, why);
    if (!plan.backupUsable) {
      std::string problem = plan.backupPath.empty() ? error : why;
      if (!request.resumeWithoutBackup)
        return refused(Refusal::NoUsableBackup,
                       "no backup to take the board's serial and NVRAM records from: " + problem);
      plan.notes.push_back("update: resuming without a backup: " + problem);
    } else {
      // The firmware writes only the signed capsule and the board's own data as it kept it when
      // the update began: it puts back what the cut erased, not the host's copy.
      plan.notes.push_back("update: the firmware puts back the board's own data it kept; the backup " +
                           plan.backupPath + " is a copy");
    }
  } else {
    const char* order = Comparison(plan.offered, plan.installed);
    if (!std::strcmp(order, "same")) {
      if (!request.allowReinstall)
        return refused(Refusal::SameVersion, "the capsule holds " + plan.offered->version + ", the version installed");
      plan.kind = PlanKind::Reinstall;
    } else if (!std::strcmp(order, "older")) {
      if (!request.allowOlder)
        return refused(Refusal::OlderVersion, "the capsule holds " + plan.offered->version +
                                                  ", older than the installed " + plan.installed->version);
      plan.kind = PlanKind::Downgrade;
    }
    plan.takeBackup = !request.noBackup;
  }
  plan.entry.j["plan"] = PlanName(plan.kind);
  return plan;
}

UpdateOutcome RunUpdate(const UpdateBoard& board, UpdatePlan& plan, const UpdateRequest& request,
                        std::vector<uint8_t>& capsule, UpdateEvents& events) {
  UpdateLibrary& lib = *board.lib;
  UpdateOutcome out;
  auto record = [&](std::optional<uint32_t> result, const std::string& message) {
    plan.entry.Finish(result, message);
    std::string error, path = request.history;
    if (path.empty()) {
      std::string directory = StateDirectory(error);
      if (!directory.empty()) path = HistoryPath(directory);
    }
    if (path.empty() || !AppendHistoryFile(path, plan.entry.j, error))
      events.Warning("update: the history was not kept: " + error);
    plan.lock.Release();
  };
  auto refused = [&](Refusal refusal, const std::string& reason) {
    if (refusal != Refusal::None) Refuse(plan, request, refusal, reason);
    out.refused = true;
    out.reason = plan.reason;
    out.after = plan.entry.j["after"] = plan.entry.j["before"];
    record(std::nullopt, "refused by the updater: " + plan.reason);
    return out;
  };
  auto finished = [&](uint32_t result) {
    out.result = result;
    out.message = lib.message;
    uint32_t r;
    auto after = ReadFlash(lib, r);
    out.after = plan.entry.j["after"] = after ? FirmwareJson(ReadFirmware(*after)) : nullptr;
    record(result, out.message);
    return out;
  };
  if (plan.Refused()) return refused(Refusal::None, "");

  uint32_t result = lib.checkImage(capsule.data(), 0, plan.flags);
  events.Checked(result, lib.message);
  if (result) {
    out.checkFailed = true;
    return finished(result);
  }
  if (plan.takeBackup) {
    std::string error;
    if (!plan.flash)
      return refused(Refusal::FlashUnreadableForBackup,
                     "the flash cannot be read for the backup (" + Hex32(plan.readResult) + ")");
    if (plan.backupPath.empty() || !WriteWholeFile(plan.backupPath, *plan.flash, error))
      return refused(Refusal::BackupNotWritten, "the backup was not written: " + error);
    plan.entry.j["backup"] = plan.backupPath;
    events.BackedUp(plan.backupPath);
  }
  events.Writing(*lib.blockCount);
  bool withProgress = events.WantsProgress();
  g_events = &events;
  g_lib = &lib;
  result = lib.updateFirmware(capsule.data(), withProgress ? reinterpret_cast<uintptr_t>(&OnProgress) : 0, plan.flags);
  g_events = nullptr;
  return finished(result);
}

}  // namespace update_tool

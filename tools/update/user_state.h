#pragma once
// What the updater keeps for the user between runs: the history of updates and verifies, and the
// flash backup taken before each update. They live in the user's state directory:
// $XDG_STATE_HOME/kestrel-update (~/.local/state/kestrel-update) natively, the local
// application data folder's kestrel-update under Windows; KESTREL_UPDATE_STATE names another.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "flash_image.h"

namespace update_tool {

// The directory, made when missing; empty with `error` set when it cannot be.
std::string StateDirectory(std::string& error);
std::string DefaultBackupPath(const std::string& directory);

// The history of firmware updates and verifies, kept alike by the updater (history.jsonl in the
// state directory) and the dashboard (its --history file): one JSON object per line with the
// time, the command ("update" or "verify"), the file and its SHA-256, the installed firmware
// before and after, the library's result as a number and as a code ("refused" when the tool
// refused before the library was asked), its message and the seconds it took. The dashboard adds
// the capsule's firmware; readers skip what they do not know.
std::string HistoryPath(const std::string& directory);

// One line of JSON per entry, appended; a line that does not parse is skipped and counted.
bool AppendHistoryFile(const std::string& path, const nlohmann::json& entry, std::string& error);
std::vector<nlohmann::json> ReadHistoryFile(const std::string& path, int& unreadable);
// The same, in the state directory's history.
bool AppendHistory(const std::string& directory, const nlohmann::json& entry, std::string& error);
std::vector<nlohmann::json> ReadHistory(const std::string& directory, int& unreadable);

// One entry, from the moment the command begins to when its result is known.
struct HistoryEntry {
  nlohmann::json j;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  HistoryEntry(const std::string& command, const std::string& file, const uint8_t* bytes, size_t size);
  // No result: refused before the library was asked.
  void Finish(std::optional<uint32_t> result, const std::string& message);
};

// A firmware as the history and the JSON outputs give it; null when there is none.
nlohmann::json FirmwareJson(const std::optional<Firmware>& f);
// "0x0000ABCD": the library's result codes as the tools print them.
std::string Hex32(uint32_t v);

// This process's id, as the lock's record and the temporary files' names give it.
long ProcessId();
// An environment variable's value; empty when it is not set.
std::string Environment(const char* name);

// "2026-12-24T10:30:00Z", now.
std::string UtcNow();
// The SHA-256 of `size` bytes, in lower-case hexadecimal.
std::string Sha256(const void* data, size_t size);

// Whole files; a file written goes through a temporary name so that nothing half-written stays.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace update_tool

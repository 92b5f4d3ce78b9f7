#pragma once
// What the updater keeps for the user between runs: the history of updates and verifies, and the
// flash backup taken before each update. They live in the user's state directory:
// $XDG_STATE_HOME/kestrel-update (~/.local/state/kestrel-update) natively, the local
// application data folder's kestrel-update under Windows; KESTREL_UPDATE_STATE names another.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace update_tool {

// The directory, made when missing; empty with `error` set when it cannot be.
std::string stateDirectory(std::string& error);
std::string defaultBackupPath(const std::string& directory);

// One line of JSON per entry, appended; a line that does not parse is skipped and counted.
bool appendHistory(const std::string& directory, const nlohmann::json& entry, std::string& error);
std::vector<nlohmann::json> readHistory(const std::string& directory, int& unreadable);

// "2026-12-24T10:30:00Z", now.
std::string utcNow();
// The SHA-256 of `size` bytes, in lower-case hexadecimal.
std::string sha256(const void* data, size_t size);

// Whole files; a file written goes through a temporary name so that nothing half-written stays.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace update_tool

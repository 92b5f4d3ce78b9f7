/*
 * Finds and makes the user's state directory, appends to and reads back a history of JSON lines,
 * and moves whole files between disk and memory. The path functions only join a name to the
 * directory StateDirectory returned, so a caller must catch its empty result first: joined to "",
 * the backup would land in the root. A HistoryEntry starts its clock when constructed and Finish
 * completes its j, which is then ready to append. Functions taking an error string return false or
 * an empty string on failure and leave that string untouched on success.
 */
#include "user_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include "capsule_signature.h"
#include "hostfs/input_file.h"
#include "hostfs/utc_time.h"

namespace update_tool {

namespace {

#ifdef _WIN32
constexpr char SEPARATOR = '\\';
int MakeDirectory(const std::string& path) { return _mkdir(path.c_str()); }
#else
constexpr char SEPARATOR = '/';
// Mode 0700 keeps the directories made here closed to other users.
int MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0700); }
#endif

// Each missing directory of `path`, from the top.
bool MakeDirectories(const std::string& path, std::string& error) {
  // Stops at each separator and once more at the end: "/a/b" gives "/a" at 2 and "/a/b" at 4.
  // Starting at 1 skips the empty prefix before a leading slash.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/' && path[at] != '\\') continue;
    std::string part = path.substr(0, at);
    if (part.size() == 2 && part[1] == ':') continue;  // a drive letter
    struct stat st;
    if (stat(part.c_str(), &st) == 0) continue;
    // EEXIST counts as success because another process may make the directory between the stat and
    // this call.
    if (MakeDirectory(part) != 0 && errno != EEXIST) {
      error = "cannot make " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

#ifdef _WIN32
long ProcessId() { return long(_getpid()); }
#else
long ProcessId() { return long(getpid()); }
#endif

// Unset and set-but-empty look the same to callers, and the null getenv returns for an unset name
// never reaches std::string.
std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string StateDirectory(std::string& error) {
  std::string chosen = Environment("KESTREL_UPDATE_STATE");
  // The chosen directory is used as given, with no kestrel-update appended.
  if (!chosen.empty()) return MakeDirectories(chosen, error) ? chosen : "";
#ifdef _WIN32
  std::string base = Environment("LOCALAPPDATA");
  if (base.empty() && !Environment("USERPROFILE").empty()) base = Environment("USERPROFILE") + "\\AppData\\Local";
  if (base.empty()) {
    error = "neither LOCALAPPDATA nor USERPROFILE is set";
    return "";
  }
#else
  std::string base = Environment("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored like an unset one; otherwise the history would depend on
  // the working directory.
  if (base.empty() || base[0] != '/') {
    if (Environment("HOME").empty()) {
      error = "neither XDG_STATE_HOME nor HOME is set";
      return "";
    }
    base = Environment("HOME") + "/.local/state";
  }
#endif
  std::string directory = base + SEPARATOR + "kestrel-update";
  return MakeDirectories(directory, error) ? directory : "";
}

std::string DefaultBackupPath(const std::string& directory) { return directory + SEPARATOR + "backup.rom"; }

std::string HistoryPath(const std::string& directory) { return directory + SEPARATOR + "history.jsonl"; }

bool AppendHistoryFile(const std::string& path, const nlohmann::json& entry, std::string& error) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  // dump() without an indent escapes line breaks inside strings, so one entry stays on one line,
  // as ReadHistoryFile needs.
  out << entry.dump() << '\n';
  // Closing flushes the buffer, so a full disk shows in the stream state tested next.
  out.close();
  if (!out) error = "cannot write " + path + ": " + std::strerror(errno);
  return bool(out);
}

bool AppendHistory(const std::string& directory, const nlohmann::json& entry, std::string& error) {
  return AppendHistoryFile(HistoryPath(directory), entry, error);
}

std::vector<nlohmann::json> ReadHistory(const std::string& directory, int& unreadable) {
  return ReadHistoryFile(HistoryPath(directory), unreadable);
}

std::vector<nlohmann::json> ReadHistoryFile(const std::string& path, int& unreadable) {
  std::vector<nlohmann::json> entries;
  unreadable = 0;
  // A file that cannot be opened yields no lines: the result is empty and unreadable stays 0, as
  // on a first run.
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    // A failed parse gives a discarded value instead of throwing. That is no object, and neither
    // is valid JSON such as 42, so both are counted as unreadable.
    if (e.is_object())
      entries.push_back(std::move(e));
    else
      ++unreadable;
  }
  return entries;
}

HistoryEntry::HistoryEntry(const std::string& command, const std::string& file, const uint8_t* bytes, size_t size) {
  // `started` is initialised before this body runs, so the time spent hashing counts in the
  // entry's seconds.
  std::string digest = Sha256(bytes, size);
  j = {{"time", UtcNow()},
       {"command", command},
       {"file", file},
       {"sha256", digest.empty() ? nlohmann::json() : nlohmann::json(digest)}};
}

void HistoryEntry::Finish(std::optional<uint32_t> result, const std::string& message) {
  j["result"] = result ? nlohmann::json(*result) : nlohmann::json(nullptr);
  j["code"] = result ? Hex32(*result) : "refused";
  j["message"] = message;
  // The steady clock keeps the duration right even if the system time is changed during an update.
  j["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

nlohmann::json FirmwareJson(const std::optional<Firmware>& f) {
  if (!f) return nullptr;
  return {{"model", f->model},     {"displayName", f->modelString}, {"customer", f->customer},
          {"project", f->project}, {"version", f->version},         {"date", f->date},
          {"level", f->level}};
}

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, v);
  return text;
}

std::string UtcNow() { return hostfs::utcText(std::time(nullptr)); }

std::string Sha256(const void* data, size_t size) {
  return capsule_signing::hexText(capsule_signing::sha256(data, size));
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error) {
  // Asked before opening, since opening something like a named pipe could block.
  std::string kind = hostfs::notRegularFile(path);
  if (!kind.empty()) return error = path + " is " + kind + ", not a file to read", false;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return error = "cannot open " + path + ": " + std::strerror(errno), false;
  // The stream was opened at its end, so the position is the file's size.
  std::streamoff size = in.tellg();
  if (size < 0) return error = "cannot read " + path, false;
  out.resize(size_t(size));
  in.seekg(0);
  // A file that shrank since it was measured fails here, with `out` already resized; callers must
  // not use `out` after false. An empty file succeeds with no bytes.
  if (!in.read(reinterpret_cast<char*>(out.data()), size)) return error = "cannot read " + path, false;
  return true;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  // A name of this process's own: two updaters writing the same backup must not share one.
  std::string temp = path + "." + std::to_string(ProcessId()) + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return error = "cannot write " + path + ": " + std::strerror(errno), false;
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    // Until the rename the target is untouched, so a failed write costs only the temporary file.
    if (!out) {
      std::remove(temp.c_str());
      return error = "cannot write " + path + ": " + std::strerror(errno), false;
    }
  }
#ifdef _WIN32
  std::remove(path.c_str());  // rename does not replace a file under Windows
#endif
  // The temporary file sits beside the target, which keeps the rename within one directory.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace update_tool

#include "board/machine/state_store.h"

#include <cstdio>

#include "board/machine/host_path.h"
#include "hostfs/input_file.h"
#include "hostfs/locked_file.h"

namespace board {

namespace {
constexpr const char* kLockName = "board.lock";

// The lock file's text: one line "NAME GENERATION" a state file. It is read strictly: a table
// that does not parse is damaged, and a board that took it would miss another process's change.
// Names are only added and generations only rise, so each new text is at least as long as the
// one it overwrites in place and no tail of an older one is left behind.
std::map<std::string, uint64_t> parseGenerations(const std::string& text, const std::string& path) {
  std::map<std::string, uint64_t> table;
  size_t at = 0;
  for (unsigned line = 1; at < text.size(); ++line) {
    size_t end = text.find('\n', at);
    size_t space = text.find(' ', at);
    bool ok = end != std::string::npos && space != std::string::npos && space > at && space + 1 < end;
    uint64_t number = 0;
    for (size_t i = space + 1; ok && i < end; ++i) {
      ok = text[i] >= '0' && text[i] <= '9' && number <= (UINT64_MAX - 9) / 10;
      number = number * 10 + uint64_t(text[i] - '0');
    }
    if (!ok || !table.emplace(text.substr(at, space - at), number).second)
      throw StateError("board state " + path + " is damaged at line " + std::to_string(line) +
                       ": each line names a state file and its generation");
    at = end + 1;
  }
  return table;
}
}  // namespace

// The directory's lock file: an exclusive lock for the duration of a request, and the table
// of each state file's generation, which a writer raises so the others know to reload.
class StateStore::DirectoryLock : public hostfs::LockedFile {};

StateStore::StateStore(std::string directory) : directory_(std::move(directory)) {}
StateStore::~StateStore() = default;
StateStore::StateStore(StateStore&& other) noexcept
    : directory_(std::move(other.directory_)),
      lock_(std::move(other.lock_)),
      depth_(other.depth_),
      table_(std::move(other.table_)),
      generations_(std::move(other.generations_)),
      seen_(std::move(other.seen_)),
      watchers_(std::move(other.watchers_)) {}

std::string StateStore::pathOf(const std::string& name) const { return hostPath(directory_ + "/" + name); }

StateStore::Request::Request(StateStore& store) : store_(&store) { store_->enter(); }
StateStore::Request::~Request() { store_->leave(); }

void StateStore::enter() {
  if (!persistent() || depth_++ > 0) return;
  try {
    std::string path = pathOf(kLockName), error;
    if (!lock_) {
      auto file = std::make_unique<DirectoryLock>();
      if (!file->open(path, error)) throw StateError("cannot write board state " + path + ": " + error);
      lock_ = std::move(file);
    }
    if (!lock_->lock()) throw StateError("cannot lock the board's lock " + path);
    std::string text;
    if (!lock_->read(text)) throw StateError("board state " + path + " cannot be read");
    // The table as this process last read or wrote it: nothing changed since, nothing to reload.
    if (table_ && text == *table_) return;
    generations_ = parseGenerations(text, path);
    table_ = std::move(text);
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
  lock_->unlock();
}

uint64_t StateStore::generation(const std::string& name) const {
  auto it = generations_.find(name);
  return it == generations_.end() ? 0 : it->second;
}

void StateStore::watch(const std::string& name, std::function<void()> reload) { watchers_[name] = std::move(reload); }

// Commits the change under the lock the save holds: the other processes reload the file at
// their next request. A table that cannot be written fails the save that changed the file.
void StateStore::changed(const std::string& name) {
  seen_[name] = ++generations_[name];
  table_.reset();  // unless it is written, the next request reads the table anew
  std::string text;
  for (const auto& [file, generation] : generations_) text += file + " " + std::to_string(generation) + "\n";
  if (!lock_->write(text)) throw StateError("cannot write the board's lock " + pathOf(kLockName));
  table_ = std::move(text);
}

bool StateStore::read(const std::string& name, const std::function<uint8_t*(size_t)>& place) {
  if (!persistent()) return false;
  Request request(*this);
  std::string path = pathOf(name);
  // Checked before fopen, which on a named pipe would wait for a writer.
  std::string kind = hostfs::notRegularFile(path);
  if (!kind.empty()) throw StateError("board state " + path + " is " + kind + ", not a state file");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // Recorded under the lock, so the number belongs to the contents about to be read.
  seen_[name] = generation(name);
  // A regular file: its size is known before it is read, and a read that comes short failed.
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  bool failed = size < 0 || std::fseek(f, 0, SEEK_SET) != 0;
  try {
    if (!failed) {
      // The callback may throw on a wrong size; that happens before any byte is read, so the
      // caller's memory is untouched.
      uint8_t* to = place(size_t(size));
      // The extra fgetc must meet the end of the file: one more byte means that it is longer than
      // measured.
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

// With 128 bytes stored where 256 are kept, the text says "is 128 bytes, truncated: the board
// keeps 256 there".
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
  std::string path = pathOf(name);
  if (!hostfs::replaceFile(path, data, size)) throw StateError("cannot write board state " + path);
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
  // "r+b" neither creates nor empties the file, so a blob that was never saved whole is an error
  // here.
  std::FILE* f = std::fopen(pathOf(name).c_str(), "r+b");
  if (!f) throw StateError("cannot update board state " + pathOf(name));
  bool ok = std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw StateError("cannot update board state " + pathOf(name));
  changed(name);
}

}  // namespace board

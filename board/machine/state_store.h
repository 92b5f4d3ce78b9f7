#pragma once
// Where the board keeps what survives a power cycle (CMOS, variables, flash): files in a state
// directory, so that what one process writes the next one reads, as on a real board. Without a
// directory nothing persists and the board starts fresh every time.
//
// Every process sharing the directory drives one machine. Each request to a device or to the
// firmware runs under the directory's lock, as the firmware's single SMI handler serialises
// them on the hardware; on entry the devices take up what another process changed since, so
// no process writes back a stale copy. Whole files are replaced atomically.
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace board {

// A state file that cannot be taken as it is (damaged, of the wrong size, not a regular file)
// or written; the text names the file and what is wrong. A damaged file is left as it was.
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StateStore {
 public:
  explicit StateStore(std::string directory = {});
  ~StateStore();
  StateStore(StateStore&&) noexcept;
  StateStore& operator=(StateStore&&) = delete;
  StateStore(const StateStore&) = delete;

  bool persistent() const { return !directory_.empty(); }
  const std::string& directory() const { return directory_; }
  std::string pathOf(const std::string& name) const;

  // Holds the directory's lock from construction to destruction; nested requests share the
  // outermost one. Entering the outermost one hands every watched file another process changed
  // to its reload. Each save commits its change to the table before it returns, so leaving
  // only releases the lock and cannot fail.
  class Request {
   public:
    explicit Request(StateStore& store);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

   private:
    StateStore* store_;
  };

  // What a device does when another process changed one of its files.
  void watch(const std::string& name, std::function<void()> reload);

  // False when nothing was stored under the name (or nothing persists); a stored file that is
  // not a regular file, or that cannot be read whole, is a StateError.
  bool load(const std::string& name, std::vector<uint8_t>& bytes);
  // As load, and a stored file of any other size is a StateError.
  bool loadExact(const std::string& name, std::vector<uint8_t>& bytes, size_t size);
  // As loadExact, straight into `size` bytes at `to` (the flash's 16 MB need no copy); they are
  // left alone when the file is missing or of another size.
  bool loadInto(const std::string& name, uint8_t* to, size_t size);
  // Replaces the file: a temporary file, flushed to the disk, renamed over it.
  void save(const std::string& name, const uint8_t* data, size_t size);
  // Removes the stored file, so that the name holds nothing, as before it was first saved.
  void remove(const std::string& name);
  // Rewrites part of a stored blob in place, as a flash part programs its cells; the blob must
  // have been saved whole before.
  void saveRange(const std::string& name, size_t offset, const uint8_t* data, size_t size);

  // A device's fixed-size state record.
  template <class T>
  requires std::is_trivially_copyable_v<T>
  bool loadRecord(const std::string& name, T& record) {
    std::vector<uint8_t> bytes;
    if (!loadExact(name, bytes, sizeof(T))) return false;
    std::memcpy(&record, bytes.data(), sizeof(T));
    return true;
  }
  template <class T>
  requires std::is_trivially_copyable_v<T>
  void saveRecord(const std::string& name, const T& record) {
    save(name, reinterpret_cast<const uint8_t*>(&record), sizeof(T));
  }

 private:
  class DirectoryLock;
  void enter();
  void leave();
  void changed(const std::string& name);
  // Opens a stored file and reads it whole where `place`, told its size, says.
  bool read(const std::string& name, const std::function<uint8_t*(size_t)>& place);
  void checkSize(const std::string& name, size_t stored, size_t size) const;
  uint64_t generation(const std::string& name) const;

  std::string directory_;
  std::unique_ptr<DirectoryLock> lock_;
  unsigned depth_ = 0;
  // Each file's generation: as the lock file holds it (its text, as last read or written, and
  // the table parsed from it), and as this process last saw it.
  std::optional<std::string> table_;
  std::map<std::string, uint64_t> generations_;
  std::map<std::string, uint64_t> seen_;
  std::map<std::string, std::function<void()>> watchers_;
};

}  // namespace board

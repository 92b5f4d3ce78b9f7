#pragma once
// Where the board keeps what survives a power cycle (CMOS, variables, flash): files in a state
// directory, so that what one process writes the next one reads, as on a real board. Without a
// directory nothing persists and the board starts fresh every time.
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace board {

class StateStore {
 public:
  explicit StateStore(std::string directory = {}) : directory_(std::move(directory)) {}

  bool persistent() const { return !directory_.empty(); }
  const std::string& directory() const { return directory_; }

  // False when nothing was stored under the name (or nothing persists).
  bool load(const std::string& name, std::vector<uint8_t>& bytes) const;
  void save(const std::string& name, const uint8_t* data, size_t size) const;
  // Rewrites part of a stored blob in place; the blob must have been saved whole before.
  void saveRange(const std::string& name, size_t offset, const uint8_t* data, size_t size) const;

  // A device's fixed-size state record; a stored blob of another size is not taken.
  template <class T>
    requires std::is_trivially_copyable_v<T>
  bool loadRecord(const std::string& name, T& record) const {
    std::vector<uint8_t> bytes;
    if (!load(name, bytes) || bytes.size() != sizeof(T)) return false;
    std::memcpy(&record, bytes.data(), sizeof(T));
    return true;
  }
  template <class T>
    requires std::is_trivially_copyable_v<T>
  void saveRecord(const std::string& name, const T& record) const {
    save(name, reinterpret_cast<const uint8_t*>(&record), sizeof(T));
  }

 private:
  std::string pathOf(const std::string& name) const;
  std::string directory_;
};

}  // namespace board

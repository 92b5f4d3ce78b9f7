#pragma once
// Where the board keeps what survives a power cycle (CMOS, variables, flash): files in a state
// directory, so that what one process writes the next one reads, as on a real board. Without a
// directory nothing persists and the board starts fresh every time.
#include <cstdint>
#include <string>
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

 private:
  std::string pathOf(const std::string& name) const;
  std::string directory_;
};

}  // namespace board

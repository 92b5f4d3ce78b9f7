#pragma once
// The tables the firmware publishes, by signature, as an operating system learns them at boot
// (its firmware-table service answers from this list).
#include <cstdint>
#include <map>

namespace board {

class FirmwareTables {
 public:
  struct Table {
    uint64_t physical;
    uint32_t length;
  };
  void publish(uint32_t signature, uint64_t physical, uint32_t length) { tables_[signature] = {physical, length}; }
  const Table* find(uint32_t signature) const {
    auto it = tables_.find(signature);
    return it == tables_.end() ? nullptr : &it->second;
  }
  const std::map<uint32_t, Table>& all() const { return tables_; }

 private:
  std::map<uint32_t, Table> tables_;
};

// "FACP" and the like as the 32-bit little-endian number a table header carries.
constexpr uint32_t signature(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

}  // namespace board

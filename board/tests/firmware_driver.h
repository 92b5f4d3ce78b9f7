#pragma once
// What a program does through the I/O driver, written once for the firmware tests: map a
// physical range, raise a software SMI with a register image, sleep on the board's clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/firmware/le_bytes.h"

namespace board::test {

// A mapping held for the life of the object, as a driver client holds one for an operation.
class Mapped {
 public:
  Mapped(Machine& m, uint64_t physical, uint32_t size) : m_(m) { p_ = m.map(physical, size, handle_); }
  ~Mapped() {
    if (p_) m_.unmap(handle_, p_);
  }
  Mapped(const Mapped&) = delete;
  uint8_t* get() const { return p_; }
  uint8_t& operator[](size_t i) const { return p_[i]; }
  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, p_ + at, 4);
    return v;
  }
  void put32(size_t at, uint32_t v) const { std::memcpy(p_ + at, &v, 4); }

 private:
  Machine& m_;
  uint8_t* p_ = nullptr;
  uint32_t handle_ = 0;
};

inline void raiseSmi(Machine& m, uint8_t value, std::array<uint32_t, 7> registers = {}) {
  m.portWrite(APM_CNT, 1, value, registers.data());
}

inline void writePhysical(Machine& m, uint64_t physical, const void* data, uint32_t size) {
  Mapped map(m, physical, size);
  std::memcpy(map.get(), data, size);
}

inline std::vector<uint8_t> readPhysical(Machine& m, uint64_t physical, uint32_t size) {
  Mapped map(m, physical, size);
  return std::vector<uint8_t>(map.get(), map.get() + size);
}

// An empty state directory of the test's own.
inline std::string freshDirectory(const std::string& name) {
  std::string dir = ::testing::TempDir() + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace board::test

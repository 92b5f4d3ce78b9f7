#pragma once
// Every Halvek-level operation the libraries make, in order, as the driver would see it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace board {

enum class AccessKind : uint8_t {
  PortRead,
  PortWrite,
  Map,      // address = physical, width = length, value = handle
  Unmap,    // address = physical, width = length, value = handle
  Alloc,    // address = physical (0 when refused), width = size, value = handle
  Free,     // address = physical, width = size, value = handle
  MsrRead,  // address = MSR index, value = value read
  MsrWrite,
  Cpuid,      // address = leaf, value = sub-leaf
  Smi,        // address = SMI port, value = SMI value, registers = register image
  Callback,   // address = host callback
  MmioWrite,  // a device register written back when a mapping of it was released
};

const char* accessKindName(AccessKind kind);

struct Access {
  AccessKind kind{};
  uint64_t address = 0;
  uint32_t width = 0;
  uint64_t value = 0;
  std::array<uint32_t, 7> registers{};

  bool operator==(const Access&) const = default;
};

class AccessLog {
 public:
  AccessLog() = default;
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;
  ~AccessLog();

  void record(const Access& access);
  const std::vector<Access>& entries() const { return entries_; }
  // A position in the log; since() returns what was recorded after it.
  size_t mark() const { return entries_.size(); }
  std::vector<Access> since(size_t mark) const;
  std::vector<Access> of(AccessKind kind, size_t fromMark = 0) const;
  size_t count(AccessKind kind, size_t fromMark = 0) const;
  void clear() { entries_.clear(); }

  // Mirrors every entry, as a text line, into a file as it is recorded, so that another
  // process (a test under Wine, a developer) can read what the board saw.
  bool mirrorTo(const std::string& path);

  static std::string format(const Access& access);
  static std::optional<Access> parse(const std::string& line);

 private:
  std::vector<Access> entries_;
  std::FILE* mirror_ = nullptr;
};

}  // namespace board

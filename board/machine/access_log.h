#pragma once
// Every Halvek-level operation the libraries make, in order, as the driver would see it.
#include <array>
#include <cstddef>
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

// Marks count every entry ever recorded, so that a mark stays valid after older entries were let
// go; since(), of() and count() see only the entries still kept.
class AccessLog {
 public:
  static constexpr size_t KEEP_ALL = SIZE_MAX;

  AccessLog() = default;
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;
  ~AccessLog();

  void record(const Access& access);
  // The entries kept in memory, oldest first.
  const std::vector<Access>& entries() const { return entries_; }
  // A position in the log; since() returns what was recorded after it.
  size_t mark() const { return dropped_ + entries_.size(); }
  std::vector<Access> since(size_t mark) const;
  std::vector<Access> of(AccessKind kind, size_t fromMark = 0) const;
  size_t count(AccessKind kind, size_t fromMark = 0) const;
  void clear();

  // How many of the latest entries stay in memory: KEEP_ALL for a test that reads the log, a few
  // for a process that runs for days (between N and 2N are held), 0 for none. The mirror file
  // gets every entry whatever is kept.
  void keepLast(size_t entries);

  // Mirrors every entry, as a text line, into a file as it is recorded, so that another
  // process (a test under Wine, a developer) can read what the board saw.
  bool mirrorTo(const std::string& path);

  static std::string format(const Access& access);
  static std::optional<Access> parse(const std::string& line);

 private:
  void dropOldest(size_t n);
  size_t firstIndex(size_t mark) const { return mark > dropped_ ? mark - dropped_ : 0; }

  std::vector<Access> entries_;
  size_t dropped_ = 0;  // entries recorded and let go
  size_t kept_ = KEEP_ALL;
  std::FILE* mirror_ = nullptr;
};

}  // namespace board

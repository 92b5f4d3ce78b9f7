/*
 * Keeps a window of the latest hardware accesses in memory and can append each one as a text line
 * to a mirror file. Entries leave the window through dropOldest(), which counts them in dropped_,
 * while since(), of() and count() start at a mark that firstIndex() turns into a position in the
 * window. format() and parse() convert between an access and its line.
 */
#include "board/machine/access_log.h"

#include <cinttypes>
#include <cstring>

#include "board/machine/host_path.h"

namespace board {

namespace {
// Indexed by the value of AccessKind, and parse() turns the index back into the kind, so the order
// must match the enum.
constexpr const char* kKindNames[] = {"port.read", "port.write", "map",   "unmap", "alloc",    "free",
                                      "msr.read",  "msr.write",  "cpuid", "smi",   "callback", "mmio.write"};
constexpr size_t kKindCount = sizeof(kKindNames) / sizeof(kKindNames[0]);
}  // namespace

const char* accessKindName(AccessKind kind) {
  auto index = static_cast<size_t>(kind);
  return index < kKindCount ? kKindNames[index] : "?";
}

AccessLog::~AccessLog() {
  if (mirror_) std::fclose(mirror_);
}

// The window grows to twice kept_ before it is cut: with kept_ at 100, the record that finds 200
// entries drops 101 and becomes the 100th. The mirror gets every access, even when kept_ is 0.
void AccessLog::record(const Access& access) {
  if (kept_ == 0) {
    ++dropped_;
  } else {
    // Letting go of the older half at once keeps the cost of a record constant.
    if (kept_ != KEEP_ALL && entries_.size() >= 2 * kept_) dropOldest(entries_.size() - (kept_ - 1));
    entries_.push_back(access);
  }
  if (mirror_) {
    std::fputs(format(access).c_str(), mirror_);
    std::fputc('\n', mirror_);
    std::fflush(mirror_);
  }
}

void AccessLog::dropOldest(size_t n) {
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(n));
  dropped_ += n;
}

void AccessLog::clear() { dropOldest(entries_.size()); }

void AccessLog::keepLast(size_t entries) {
  kept_ = entries;
  if (entries_.size() > kept_) dropOldest(entries_.size() - kept_);
  if (kept_ == 0) entries_.shrink_to_fit();
}

std::vector<Access> AccessLog::since(size_t mark) const {
  size_t first = firstIndex(mark);
  if (first >= entries_.size()) return {};
  return {entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end()};
}

std::vector<Access> AccessLog::of(AccessKind kind, size_t fromMark) const {
  std::vector<Access> out;
  for (size_t i = firstIndex(fromMark); i < entries_.size(); ++i)
    if (entries_[i].kind == kind) out.push_back(entries_[i]);
  return out;
}

size_t AccessLog::count(AccessKind kind, size_t fromMark) const {
  size_t n = 0;
  for (size_t i = firstIndex(fromMark); i < entries_.size(); ++i) n += entries_[i].kind == kind;
  return n;
}

// The former mirror is closed first, so a failed open leaves no mirror at all.
bool AccessLog::mirrorTo(const std::string& path) {
  if (mirror_) std::fclose(mirror_);
  mirror_ = std::fopen(hostPath(path).c_str(), "a");
  return mirror_ != nullptr;
}

std::string AccessLog::format(const Access& a) {
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s 0x%" PRIx64 " %" PRIu32 " 0x%" PRIx64, accessKindName(a.kind), a.address,
                        a.width, a.value);
  if (a.kind == AccessKind::Smi) {
    // An smi line takes at most 52 characters before the registers and 11 for each of them, so 256
    // bytes hold up to 18 registers.
    for (uint32_t r : a.registers) n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " 0x%" PRIx32, r);
  }
  return line;
}

std::optional<Access> AccessLog::parse(const std::string& line) {
  char name[32];
  unsigned long long address = 0, value = 0;
  unsigned width = 0;
  int used = 0;
  // %n is not counted in the result, hence 4; it leaves in used the place where the registers
  // start.
  if (std::sscanf(line.c_str(), "%31s %llx %u %llx%n", name, &address, &width, &value, &used) != 4) return {};
  Access a;
  size_t k = 0;
  while (k < kKindCount && std::strcmp(kKindNames[k], name) != 0) ++k;
  if (k == kKindCount) return {};
  a.kind = static_cast<AccessKind>(k);
  a.address = address;
  a.width = width;
  a.value = value;
  if (a.kind == AccessKind::Smi) {
    const char* rest = line.c_str() + used;
    for (auto& r : a.registers) {
      unsigned word = 0;
      int n = 0;
      // An smi line with too few registers is rejected as a whole.
      if (std::sscanf(rest, " %x%n", &word, &n) != 1) return {};
      r = word;
      rest += n;
    }
  }
  return a;
}

}  // namespace board

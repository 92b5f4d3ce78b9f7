#include "board/devices/flash_backing.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>

#include <cerrno>
#endif

#include "board/machine/host_fault.h"

namespace board {

namespace {
// Every live backing, for the fault handler. Boards are made and used on one thread.
FlashBacking* backings = nullptr;

// The memory of the last backing that went away, with what it holds.
struct Spare {
  uint8_t* bytes = nullptr;
  uint64_t filledFrom = 0;
  std::vector<bool> changed;
  std::vector<uint8_t> access;
} spare;

uint8_t* allocatePages() {
#ifdef _WIN32
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, FlashBacking::kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
  void* p = mmap(nullptr, FlashBacking::kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
#endif
}

void releasePages(uint8_t* bytes) {
#ifdef _WIN32
  VirtualFree(bytes, 0, MEM_RELEASE);
#else
  munmap(bytes, FlashBacking::kSize);
#endif
}
}  // namespace

// The fault handler's way in to the backings' private fetch.
struct FlashFaults {
  static bool fetch(const void* address) { return FlashBacking::fetchAnywhere(address); }
};

namespace {
#ifdef _WIN32
LONG CALLBACK OnWindowFault(EXCEPTION_POINTERS* e) {
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2 &&
      FlashFaults::fetch(reinterpret_cast<const void*>(r->ExceptionInformation[1])))
    return EXCEPTION_CONTINUE_EXECUTION;
  return EXCEPTION_CONTINUE_SEARCH;
}

void installFaultHandler() {
  static bool installed = false;
  if (!installed) installed = AddVectoredExceptionHandler(1, OnWindowFault) != nullptr;
  if (!installed) throw std::runtime_error("flash window: cannot install its fault handler");
}
#else
struct sigaction previous;

// Not ours: a store through the window, or any other fault.
void OnWindowFault(int signal, siginfo_t* info, void* context) {
  if (!FlashFaults::fetch(info->si_addr)) passFaultOn(previous, signal, info, context);
}

void installFaultHandler() {
  static bool installed = false;
  if (!installed) installed = chainFaultHandler(OnWindowFault, previous);
  if (!installed) throw std::runtime_error("flash window: cannot install its fault handler");
}
#endif
}  // namespace

FlashBacking::FlashBacking(std::function<void()> fetched)
    : fetched_(std::move(fetched)),
      isFetched_(kPages, false),
      changed_(kPages, false),
      access_(kPages, uint8_t(Access::ReadWrite)) {
  if (spare.bytes) {
    std::swap(bytes_, spare.bytes);
    filledFrom_ = spare.filledFrom;
    changed_.swap(spare.changed);
    access_.swap(spare.access);
  }
  if (!bytes_) bytes_ = allocatePages();
  if (!bytes_) throw std::bad_alloc();
  installFaultHandler();
  next_ = backings;
  backings = this;
}

FlashBacking::~FlashBacking() {
  for (FlashBacking** at = &backings; *at; at = &(*at)->next_)
    if (*at == this) {
      *at = next_;
      break;
    }
  if (!spare.bytes) {
    spare = {bytes_, filledFrom_, std::move(changed_), std::move(access_)};
    return;
  }
  releasePages(bytes_);
}

// Only the runs of pages that have another protection are changed: the host's cost is per page
// of the range, and most of a whole-part range already has the one asked for.
bool FlashBacking::protect(uint32_t first, uint32_t end, Access access) {
  for (uint32_t page = first / kPage, last = end / kPage; page < last;) {
    if (access_[page] == uint8_t(access)) {
      ++page;
      continue;
    }
    uint32_t run = page;
    while (run < last && access_[run] != uint8_t(access)) ++run;
    uint8_t* at = bytes_ + size_t(page) * kPage;
    size_t length = size_t(run - page) * kPage;
#ifdef _WIN32
    DWORD old;
    DWORD mode = access == Access::None ? PAGE_NOACCESS : access == Access::Read ? PAGE_READONLY : PAGE_READWRITE;
    if (!VirtualProtect(at, length, mode, &old)) return false;
#else
    int mode = access == Access::None ? PROT_NONE : access == Access::Read ? PROT_READ : PROT_READ | PROT_WRITE;
    if (mprotect(at, length, mode) != 0) return false;
#endif
    // Recorded only once the host took it, so that a failed change is tried again.
    for (; page < run; ++page) access_[page] = uint8_t(access);
  }
  return true;
}

void FlashBacking::protectOrThrow(uint32_t first, uint32_t end, Access access) {
  if (!protect(first, end, access))
    throw std::runtime_error("flash window: the host refused to change the protection of 0x" + std::to_string(first) +
                             "-0x" + std::to_string(end));
}

void FlashBacking::open(uint32_t first, uint32_t end) { protectOrThrow(first, end, Access::ReadWrite); }
void FlashBacking::openForReading(uint32_t first, uint32_t end) { protectOrThrow(first, end, Access::Read); }

void FlashBacking::forget(uint32_t first, uint32_t end) {
  for (uint32_t page = first / kPage; page < end / kPage; ++page) isFetched_[page] = false;
  protectOrThrow(first, end, Access::None);
}

void FlashBacking::restore(uint32_t first, uint32_t end) {
  for (uint32_t at = first; at < end;) {
    bool fetched = isFetched_[at / kPage];
    uint32_t run = at;
    while (run < end && isFetched_[run / kPage] == fetched) run += kPage;
    protectOrThrow(at, run, fetched ? Access::Read : Access::None);
    at = run;
  }
}

// Counted only once the address is known to be an unfetched page of this backing and the host
// made it readable: any other fault is not a fetch.
bool FlashBacking::fetch(const void* address) {
  const uint8_t* at = static_cast<const uint8_t*>(address);
  if (!at || at < bytes_ || at >= bytes_ + kSize) return false;
  uint32_t page = uint32_t(at - bytes_) / kPage;
  if (isFetched_[page]) return false;  // a store into a readable page
  if (!protect(page * kPage, (page + 1) * kPage, Access::Read)) return false;
  isFetched_[page] = true;
  fetched_();
  return true;
}

bool FlashBacking::fetchAnywhere(const void* address) {
  for (FlashBacking* b = backings; b; b = b->next_)
    if (b->fetch(address)) return true;
  return false;
}

void FlashBacking::fill(const uint8_t* image, uint8_t erased, uint64_t source) {
  bool whole = filledFrom_ != source;
  for (uint32_t page = 0; page < kPages;) {
    if (!whole && !changed_[page]) {
      ++page;
      continue;
    }
    uint32_t run = page;
    while (run < kPages && (whole || changed_[run])) ++run;
    uint32_t at = page * kPage, length = (run - page) * kPage;
    open(at, at + length);
    if (image)
      std::memcpy(bytes_ + at, image + at, length);
    else
      std::memset(bytes_ + at, erased, length);
    for (; page < run; ++page) isFetched_[page] = false;
  }
  filledFrom(source);
}

void FlashBacking::changed(uint32_t first, uint32_t end) {
  for (uint32_t page = first / kPage; page < end / kPage; ++page) changed_[page] = true;
}

}  // namespace board

#pragma once
// The host memory behind the flash part's cells, and the mechanics that let the board see reads
// through the window: 16 MB of whole pages of their own, each page's protection (no access until
// the window fetches it, read-only once fetched, writable while the part changes it), and the
// fault handler that turns a touch of an unfetched page into a fetch. The part keeps its rules
// and costs; this keeps the host's side.
//
// A program that makes board after board (the tests, a fuzz harness) gets the memory of the last
// backing that went away, with what it holds and which pages changed since it was filled, so that
// filling it again writes back only those.
#include <cstdint>
#include <functional>
#include <vector>

namespace board {

class FlashBacking {
 public:
  static constexpr uint32_t kSize = 0x1000000;
  static constexpr uint32_t kPage = 0x1000;
  static constexpr uint32_t kPages = kSize / kPage;
  // What the contents were filled from: nothing that can be laid again, or a source the owner
  // numbers (the same number: the same bytes).
  static constexpr uint64_t FILL_NONE = 0;

  // `fetched` runs for each page the window fetches, inside the fault handler: it may count, but
  // must not run the board's events.
  explicit FlashBacking(std::function<void()> fetched);
  ~FlashBacking();
  FlashBacking(const FlashBacking&) = delete;
  FlashBacking& operator=(const FlashBacking&) = delete;

  uint8_t* bytes() const { return bytes_; }

  // The part is about to change [first, end): writable until forget() or restore().
  void open(uint32_t first, uint32_t end);
  // The part itself reads [first, end): readable until restore().
  void openForReading(uint32_t first, uint32_t end);
  // [first, end) changed: the window must fetch those pages again.
  void forget(uint32_t first, uint32_t end);
  // [first, end) gets back the protection its fetched state calls for.
  void restore(uint32_t first, uint32_t end);

  // Fills the contents from `image` (kSize bytes) or erases them (`erased` bytes) when null,
  // writing back only the pages changed since the last fill from the same `source`; what it
  // writes the window fetches again.
  void fill(const uint8_t* image, uint8_t erased, uint64_t source);
  // The contents came from elsewhere (a file, a whole copy): no fill may skip a page.
  void filledFromNothing() { filledFrom_ = FILL_NONE; }
  void filledFrom(uint64_t source) {
    filledFrom_ = source;
    changed_.assign(kPages, false);
  }
  uint64_t source() const { return filledFrom_; }
  void changed(uint32_t first, uint32_t end);

 private:
  enum class Access : uint8_t { None, Read, ReadWrite };
  static bool fetchAnywhere(const void* address);
  // A read through the window touched a page that is not fetched: true when it was this one's.
  bool fetch(const void* address);
  [[nodiscard]] bool protect(uint32_t first, uint32_t end, Access access);
  void protectOrThrow(uint32_t first, uint32_t end, Access access);
  friend struct FlashFaults;

  uint8_t* bytes_ = nullptr;
  std::function<void()> fetched_;
  std::vector<bool> isFetched_;  // per page of the window
  uint64_t filledFrom_ = FILL_NONE;
  std::vector<bool> changed_;     // per page, since the last fill
  std::vector<uint8_t> access_;   // each page's protection, an Access
  FlashBacking* next_ = nullptr;  // the backings the fault handler knows
};

}  // namespace board

/*
 * Holds the physical ranges in one sorted vector without overlaps and routes each access to the
 * range that covers its first byte, either by copying from storage or by calling the device. An
 * access that runs past the end of its range counts as unclaimed, even when another range adjoins
 * it.
 */
#include "board/machine/memory_map.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace board {

void MemoryMap::insert(Region region) {
  for (const auto& r : regions_) {
    // Ranges are half-open, so one that starts exactly where another ends is accepted.
    if (region.base < r.end() && r.base < region.end())
      throw std::logic_error("memory range " + region.name + " overlaps " + r.name);
  }
  regions_.push_back(std::move(region));
  // Growing and sorting the vector moves its elements, so a Region pointer from find() does not
  // survive a later add.
  std::sort(regions_.begin(), regions_.end(), [](const Region& a, const Region& b) { return a.base < b.base; });
}

// Zero pages straight from the system: untouched ones cost nothing, and a board made and dropped
// costs only what it used, also where the sanitizers' heap would mark every byte of 48 MB twice.
// The map's own bounds checks keep every access inside its range.
uint8_t* MemoryMap::addRam(uint64_t base, uint64_t size, const std::string& name) {
#ifdef _WIN32
  auto* bytes = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  auto* bytes = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
#endif
  if (!bytes) throw std::bad_alloc();
  // Ownership is recorded before insert(), so the pages are still given back if an overlap makes
  // it throw.
  owned_.emplace_back(bytes, size);
  insert({name, base, size, bytes, nullptr, false});
  return bytes;
}

MemoryMap::Pages::~Pages() {
  // An entry moved from when owned_ grows holds null, which keeps its pages from being released
  // twice.
  if (!bytes) return;
#ifdef _WIN32
  VirtualFree(bytes, 0, MEM_RELEASE);
#else
  munmap(bytes, size);
#endif
}

void MemoryMap::addBacked(uint64_t base, uint64_t size, uint8_t* bytes, const std::string& name, bool readOnly) {
  insert({name, base, size, bytes, nullptr, readOnly});
}

void MemoryMap::addMmio(uint64_t base, uint64_t size, MmioDevice& device, const std::string& name) {
  insert({name, base, size, nullptr, &device, false});
}

const MemoryMap::Region* MemoryMap::find(uint64_t address) const {
  for (const auto& r : regions_)
    if (address >= r.base && address < r.end()) return &r;
  return nullptr;
}

uint8_t* MemoryMap::bytesAt(uint64_t address, uint64_t size) const {
  const Region* r = find(address);
  // Comparing with the space left avoids address + size, which could wrap. With a range ending at
  // 0x2000, address 0x1FFE leaves 2 bytes, so a size of 4 is refused.
  if (!r || !r->bytes || size > r->end() - address) return nullptr;
  return r->bytes + (address - r->base);
}

uint32_t MemoryMap::read(uint64_t address, unsigned width) const {
  const Region* r = find(address);
  if (!r || width > r->end() - address) return allOnes(width);
  if (r->device) return r->device->mmioRead(address - r->base, width) & allOnes(width);
  // Starts at zero so that a 1 or 2 byte read leaves the upper bytes clear.
  uint32_t v = 0;
  std::memcpy(&v, r->bytes + (address - r->base), width);
  return v;
}

void MemoryMap::write(uint64_t address, unsigned width, uint32_t value) const {
  const Region* r = find(address);
  if (!r || width > r->end() - address || r->readOnly) return;
  if (r->device) {
    r->device->mmioWrite(address - r->base, width, value & allOnes(width));
  } else {
    std::memcpy(r->bytes + (address - r->base), &value, width);
  }
}

}  // namespace board

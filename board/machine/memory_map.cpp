/*
 * Keeps the table of physical address ranges and sends each access to plain bytes or to a device.
 * Ranges are added by the three add methods, all through insert, which keeps them sorted and
 * apart. Accesses then look up their first address and must fit within that one region.
 */
#include "board/machine/memory_map.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace board {

void MemoryMap::insert(Region region) {
  for (const auto& r : regions_) {
    // Ends are exclusive, so ranges that only touch are accepted: one may start at 0xA0000 where
    // another ends.
    if (region.base < r.end() && r.base < region.end())
      throw std::logic_error("memory range " + region.name + " overlaps " + r.name);
  }
  regions_.push_back(std::move(region));
  // Sorting moves the regions, so a pointer obtained from find does not survive a later add.
  std::sort(regions_.begin(), regions_.end(), [](const Region& a, const Region& b) { return a.base < b.base; });
}

uint8_t* MemoryMap::addRam(uint64_t base, uint64_t size, const std::string& name) {
  // calloc leaves untouched pages unbacked, so large RAM ranges cost nothing until used.
  auto* bytes = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!bytes) throw std::bad_alloc();
  // Ownership is taken before insert, so the block is still freed if insert throws on an overlap.
  owned_.emplace_back(bytes, std::free);
  insert({name, base, size, bytes, nullptr, false});
  return bytes;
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
  // Null also for device regions and for ranges that run past the region. Subtracting from the end
  // avoids the wrap that address + size could have.
  if (!r || !r->bytes || size > r->end() - address) return nullptr;
  return r->bytes + (address - r->base);
}

uint32_t MemoryMap::read(uint64_t address, unsigned width) const {
  const Region* r = find(address);
  // An access that crosses the end of its region reads all ones as a whole, even for the bytes
  // inside.
  if (!r || width > r->end() - address) return allOnes(width);
  if (r->device) return r->device->mmioRead(address - r->base, width) & allOnes(width);
  // Zeroed first, as a narrow copy fills only part of it; width must not exceed 4.
  uint32_t v = 0;
  std::memcpy(&v, r->bytes + (address - r->base), width);
  return v;
}

void MemoryMap::write(uint64_t address, unsigned width, uint32_t value) const {
  const Region* r = find(address);
  // Dropped without a sign to the caller: unclaimed addresses, accesses that cross the region's
  // end, and read-only storage.
  if (!r || width > r->end() - address || r->readOnly) return;
  if (r->device) {
    r->device->mmioWrite(address - r->base, width, value & allOnes(width));
  } else {
    std::memcpy(r->bytes + (address - r->base), &value, width);
  }
}

}  // namespace board

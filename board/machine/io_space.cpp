/*
 * Routes each port access to the device whose claimed range holds the port; claims never overlap,
 * so the first match is the only one.
 */
#include "board/machine/io_space.h"

#include <algorithm>
#include <stdexcept>

namespace board {

void IoSpace::claim(uint16_t first, uint16_t count, IoDevice& device, const std::string& name) {
  // Widened to 32 bits: a range that includes port 0xFFFF ends at 0x10000, which 16 bits would
  // wrap to 0.
  uint32_t end = uint32_t(first) + count;
  for (const auto& r : ranges_) {
    if (first < uint32_t(r.first) + r.count && r.first < end)
      throw std::logic_error("ports of " + name + " overlap " + r.name);
  }
  ranges_.push_back({first, count, &device, name});
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
}

const IoSpace::Range* IoSpace::find(uint16_t port) const {
  for (const auto& r : ranges_)
    if (port >= r.first && port < uint32_t(r.first) + r.count) return &r;
  return nullptr;
}

IoDevice* IoSpace::deviceAt(uint16_t port) const {
  const Range* r = find(port);
  return r ? r->device : nullptr;
}

// The device of the first port serves the whole access, even where the width runs past its range,
// and gets the full port number, not an offset.
uint32_t IoSpace::read(uint16_t port, unsigned width) const {
  const Range* r = find(port);
  return r ? r->device->ioRead(port, width) & allOnes(width) : allOnes(width);
}

void IoSpace::write(uint16_t port, unsigned width, uint32_t value) const {
  if (const Range* r = find(port)) r->device->ioWrite(port, width, value & allOnes(width));
}

}  // namespace board

/*
 * Carries out the driver's operations on the board's ports, memory and processor, and records them
 * in the access log. Plain storage is mapped by direct pointer; other ranges are copied into a
 * shadow when mapped, and the bytes the program changed go back to the devices at unmap, so a
 * device sees no store before then. Most state is reached through the address spaces, while open
 * mappings and allocations are kept in tables by handle. Both draw handles from one counter that
 * starts at 1, which leaves 0 to mean refused.
 */
#include "board/machine/machine.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace board {

namespace {
// 4 MiB. A shadow may reach MAX_SHADOW_MAPPING, 64 MiB, and has a second copy of equal size beside
// it, so larger ones are freed with their mapping.
constexpr size_t MAX_KEPT_SHADOW = 0x400000;
}  // namespace

// The processor is constructed with knobs_, which must therefore stay declared ahead of cpu_ in
// the class: members are built in declaration order.
Machine::Machine(Clock::Source clockSource, StateStore state)
    : clock_(clockSource), state_(std::move(state)), cpu_(knobs_) {
  memory_.addRam(CONVENTIONAL_RAM_BASE, CONVENTIONAL_RAM_SIZE, "conventional RAM");
  memory_.addRam(LEGACY_BIOS_AREA_BASE, LEGACY_BIOS_AREA_SIZE, "legacy BIOS area");
  memory_.addRam(DRIVER_POOL_BASE, DRIVER_POOL_SIZE, "driver allocations");
  memory_.addRam(FIRMWARE_RESERVED_BASE, FIRMWARE_RESERVED_SIZE, "firmware reserved");
  // Added first, so the processor is powered on before the devices added later.
  add(cpu_);
  knobs_.add("memory.fail_map_at", failMapAt_, "physical addresses whose mapping the driver refuses (comma-separated)");
  knobs_.add("memory.fail_map_nth", failMapNth_, "refuse the Nth mapping since power-on (0: never)");
  knobs_.add("memory.fail_alloc_nth", failAllocNth_, "refuse the Nth allocation since power-on (0: never)");
}

// Each driver operation is one request to the shared machine: it sees what other processes
// did before it and completes before theirs start.
void Machine::powerOn() {
  StateStore::Request request(state_);
  for (Device* d : devices_) d->powerOn();
}

uint32_t Machine::portRead(uint16_t port, unsigned width) {
  StateStore::Request request(state_);
  clock_.catchUp();
  uint32_t value = io_.read(port, width);
  log_.record({AccessKind::PortRead, port, width, value, {}});
  return value;
}

void Machine::portWrite(uint16_t port, unsigned width, uint32_t value, const uint32_t* registers) {
  StateStore::Request request(state_);
  clock_.catchUp();
  // Recorded before the device sees the write, so an SMI that the write raises follows its cause
  // in the log.
  log_.record({AccessKind::PortWrite, port, width, value & allOnes(width), {}});
  // A register image must hold seven values. It has to be in place before the device runs, since
  // raiseSmi reads registers_ from inside that write.
  if (registers) std::copy(registers, registers + 7, registers_.begin());
  io_.write(port, width, value);
  // Cleared so that a later write without an image does not show these registers.
  registers_.fill(0);
}

void Machine::raiseSmi(uint16_t port, uint8_t value) {
  log_.record({AccessKind::Smi, port, 1, value, registers_});
  if (!smi_.raise({value, registers_})) event("SMI " + std::to_string(value) + " not handled");
}

bool Machine::mappingRefused(uint64_t physical, uint32_t size) {
  // Each attempt counts, refused ones and empty ones too. The count is at least 1 when compared,
  // so a knob of 0 matches nothing.
  ++mapCount_;
  if (size == 0 || mapCount_ == failMapNth_) return true;
  // Compares the distance from the start, as physical + size could wrap. A listed address anywhere
  // inside the range refuses it.
  return std::any_of(failMapAt_.begin(), failMapAt_.end(),
                     [&](uint64_t a) { return a >= physical && a - physical < size; });
}

uint8_t* Machine::map(uint64_t physical, uint32_t size, uint32_t& handle) {
  StateStore::Request request(state_);
  clock_.catchUp();
  handle = 0;
  if (mappingRefused(physical, size)) {
    log_.record({AccessKind::Map, physical, size, 0, {}});
    return nullptr;
  }
  // The pointer is null unless a single region of plain storage holds the whole range; a range
  // that crosses two regions is seen through a copy.
  Mapping m{physical, size, memory_.bytesAt(physical, size), {}, {}};
  if (!m.pointer && size > MAX_SHADOW_MAPPING) {
    // A driver refuses what it cannot map; the board will not copy gigabytes of device space.
    log_.record({AccessKind::Map, physical, size, 0, {}});
    event("mapping of " + std::to_string(size) + " bytes refused");
    return nullptr;
  }
  handle = nextHandle_++;
  if (!m.pointer) {
    fillShadow(m);
    m.pointer = m.shadow.data();
  }
  uint8_t* pointer = m.pointer;
  // Moving a vector keeps its storage in place, so the pointer into the shadow stays good until
  // unmap.
  mappings_.emplace(handle, std::move(m));
  log_.record({AccessKind::Map, physical, size, handle, {}});
  return pointer;
}

// Takes over the spare buffers for their capacity; assign then overwrites whatever the last
// mapping left in them.
void Machine::fillShadow(Mapping& m) {
  m.shadow.swap(spareShadow_);
  m.original.swap(spareOriginal_);
  m.shadow.assign(m.size, 0xFF);
  uint64_t end = m.physical + m.size;
  // The copy starts all ones, as most of a configuration window reads.
  auto place = [&](uint64_t a, uint32_t word) {
    if (word == 0xFFFFFFFFu) return;
    if (a >= m.physical && a + 4 <= end) {
      uint8_t* to = m.shadow.data() + (a - m.physical);
      for (unsigned b = 0; b < 4; ++b) to[b] = uint8_t(word >> (8 * b));
      return;
    }
    for (unsigned b = 0; b < 4; ++b) {
      uint64_t at = a + b;
      if (at >= m.physical && at < end) m.shadow[at - m.physical] = uint8_t(word >> (8 * b));
    }
  };
  uint32_t words[1024];
  // Devices are read in aligned dwords, and place clips the edges: 4 bytes at 0x1002 take dwords
  // 0x1000 and 0x1004, of which bytes 0x1002 to 0x1005 are kept.
  for (uint64_t a = m.physical & ~3ull; a < end;) {
    // The registers of one device in a row go to it as one run.
    const MemoryMap::Region* r = memory_.find(a);
    // Limited by the end of the region, the end of the mapping rounded up to a dword, and the
    // buffer. Storage, unclaimed space and a region's last odd bytes give 0 and go through
    // memory_.read.
    uint64_t run = r && r->device ? std::min({(r->end() - a) / 4, (end - a + 3) / 4, uint64_t(std::size(words))}) : 0;
    if (run == 0) {
      place(a, memory_.read(a, 4));
      a += 4;
      continue;
    }
    r->device->mmioReadWords(a - r->base, words, run);
    for (uint64_t i = 0; i < run; ++i, a += 4) place(a, words[i]);
  }
  // The untouched copy is what writeBack compares with to find the program's stores.
  m.original = m.shadow;
}

// Hands every changed register back to its device with the narrowest naturally aligned access
// that covers the bytes that changed, as the program's own store would have reached it. Pages
// of the copy that did not change are passed over at once.
void Machine::writeBack(const Mapping& m) {
  uint64_t end = m.physical + m.size;
  for (uint64_t page = m.physical & ~(PAGE_SIZE - 1); page < end; page += PAGE_SIZE) {
    uint64_t from = std::max(page, m.physical), to = std::min(page + PAGE_SIZE, end);
    size_t at = size_t(from - m.physical);
    if (std::memcmp(m.shadow.data() + at, m.original.data() + at, size_t(to - from)) != 0) writeBack(m, from, to);
  }
}

void Machine::writeBack(const Mapping& m, uint64_t from, uint64_t to) {
  // A covering access can reach past the edge of an unaligned mapping; those bytes are read from
  // the board, so the write hands them back as they are.
  auto byteAt = [&](uint64_t a) {
    return a >= m.physical && a < m.physical + m.size ? m.shadow[a - m.physical] : uint8_t(memory_.read(a, 1));
  };
  for (uint64_t a = from & ~3ull; a < to; a += 4) {
    unsigned changed = 0;
    for (unsigned b = 0; b < 4; ++b) {
      uint64_t at = a + b;
      if (at >= from && at < to && m.shadow[at - m.physical] != m.original[at - m.physical]) changed |= 1u << b;
    }
    if (!changed) continue;
    uint64_t start = a;
    unsigned width = 4;
    // One changed byte gives a byte access, changes within one half a word, anything else the
    // dword. Mask 1000 writes one byte at a + 3, 1100 two at a + 2, and 0110 all four, since its
    // bytes straddle the halves.
    if ((changed & (changed - 1)) == 0) {
      width = 1;
      start = a + static_cast<unsigned>(__builtin_ctz(changed));
    } else if ((changed & ~3u) == 0 || (changed & 3u) == 0) {
      width = 2;
      start = (changed & 3u) ? a : a + 2;
    }
    uint32_t value = 0;
    for (unsigned b = 0; b < width; ++b) value |= uint32_t(byteAt(start + b)) << (8 * b);
    const MemoryMap::Region* r = memory_.find(start);
    memory_.write(start, width, value);
    if (r && r->device) log_.record({AccessKind::MmioWrite, start, width, value, {}});
  }
}

bool Machine::unmap(uint32_t handle, const uint8_t* pointer) {
  StateStore::Request request(state_);
  clock_.catchUp();
  auto it = mappings_.find(handle);
  // Handle and pointer must both match what map returned; otherwise nothing is written back or
  // released.
  if (it == mappings_.end() || it->second.pointer != pointer) {
    log_.record({AccessKind::Unmap, 0, 0, handle, {}});
    event("unmap of an unknown mapping");
    return false;
  }
  const Mapping& m = it->second;
  log_.record({AccessKind::Unmap, m.physical, m.size, handle, {}});
  // An empty shadow means the program wrote straight to storage, so nothing is left to hand back.
  if (!m.shadow.empty()) {
    writeBack(m);
    // Kept up to a few megabytes: a mapping of gigabytes is not kept alive for the next one.
    if (m.shadow.capacity() <= MAX_KEPT_SHADOW && m.shadow.capacity() > spareShadow_.capacity()) {
      spareShadow_.swap(it->second.shadow);
      spareOriginal_.swap(it->second.original);
    }
  }
  mappings_.erase(it);
  return true;
}

// Returns the physical address, or 0 with handle 0 when refused. Refused requests count towards
// the Nth as well.
uint64_t Machine::allocate(uint32_t size, uint32_t& handle) {
  handle = 0;
  ++allocCount_;
  uint64_t physical = 0;
  if (size != 0 && allocCount_ != failAllocNth_) {
    uint64_t pages = (uint64_t(size) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
    // First fit over the pool, lowest address first.
    std::vector<Allocation> used;
    for (const auto& [h, a] : allocations_) used.push_back(a);
    // The table is in handle order, but the search for gaps needs address order.
    std::sort(used.begin(), used.end(),
              [](const Allocation& x, const Allocation& y) { return x.physical < y.physical; });
    uint64_t candidate = DRIVER_POOL_BASE;
    for (const auto& a : used) {
      // With pages used at 0x40000000 and 0x40003000, a request for 0x1800 bytes rounds to 0x2000:
      // the first gap is 0, the candidate moves to 0x40001000, and the gap of 0x2000 there fits.
      if (a.physical - candidate >= pages) break;
      candidate = std::max(candidate, a.physical + ((uint64_t(a.size) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1)));
    }
    if (candidate + pages <= DRIVER_POOL_BASE + DRIVER_POOL_SIZE) {
      physical = candidate;
      handle = nextHandle_++;
      allocations_[handle] = {physical, size};
      // release leaves the contents behind, so a reused block is zeroed here, up to the end of its
      // last page.
      std::memset(memory_.bytesAt(physical, pages), 0, pages);
    }
  }
  log_.record({AccessKind::Alloc, physical, size, handle, {}});
  return physical;
}

bool Machine::release(uint32_t handle) {
  auto it = allocations_.find(handle);
  if (it == allocations_.end()) {
    log_.record({AccessKind::Free, 0, 0, handle, {}});
    event("free of an unknown allocation");
    return false;
  }
  log_.record({AccessKind::Free, it->second.physical, it->second.size, handle, {}});
  allocations_.erase(it);
  return true;
}

bool Machine::readMsr(uint32_t index, uint64_t& value) {
  StateStore::Request request(state_);
  clock_.catchUp();
  bool ok = cpu_.readMsr(index, value);
  log_.record({AccessKind::MsrRead, index, 8, value, {}});
  return ok;
}

bool Machine::writeMsr(uint32_t index, uint64_t value) {
  StateStore::Request request(state_);
  clock_.catchUp();
  log_.record({AccessKind::MsrWrite, index, 8, value, {}});
  return cpu_.writeMsr(index, value);
}

Processor::CpuidRegs Machine::cpuid(uint32_t leaf, uint32_t subleaf) {
  log_.record({AccessKind::Cpuid, leaf, 4, subleaf, {}});
  return cpu_.cpuid(leaf, subleaf);
}

void Machine::noteCallback(uint64_t callback) { log_.record({AccessKind::Callback, callback, 17, 0, {}}); }

}  // namespace board

#include "kestrel/hw/memory.h"

#include "kestrel/hw/io.h"

namespace kestrel {

namespace {

constexpr uint32_t PAGE_MASK = 0xFFF;
constexpr uint32_t PAGE_LENGTH = 0x1000;

// Map the page, access it with the width of T, unmap. The access is volatile so that a device
// register sees exactly one access of that width.
template <class T>
uint32_t AccessPhysical(uint32_t address, T* value, bool write) {
  void* handle = nullptr;
  uint8_t* page = MapPhysical(address & ~PAGE_MASK, PAGE_LENGTH, &handle);
  if (!page) return HW_MAP_FAILED;
  volatile T* at = reinterpret_cast<volatile T*>(page + (address & PAGE_MASK));
  if (write) {
    *at = *value;
  } else {
    *value = *at;
  }
  UnmapPhysical(handle, page);
  return HW_SUCCESS;
}

}  // namespace

uint32_t MemReadByte(uint32_t address, uint8_t* value) { return AccessPhysical(address, value, false); }
uint32_t MemReadWord(uint32_t address, uint16_t* value) { return AccessPhysical(address, value, false); }
uint32_t MemReadDword(uint32_t address, uint32_t* value) { return AccessPhysical(address, value, false); }
uint32_t MemWriteByte(uint32_t address, uint8_t value) { return AccessPhysical(address, &value, true); }
uint32_t MemWriteWord(uint32_t address, uint16_t value) { return AccessPhysical(address, &value, true); }
uint32_t MemWriteDword(uint32_t address, uint32_t value) { return AccessPhysical(address, &value, true); }

}  // namespace kestrel

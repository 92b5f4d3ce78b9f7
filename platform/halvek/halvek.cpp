// The Halvek contract over the simulated board.
#include "halvek.h"

#include "halvek_board.h"

namespace {

board::Machine& machine() { return halvek::board().machine(); }

uint32_t toHandle(HALVEK_HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
HALVEK_HANDLE fromHandle(uint32_t h) { return reinterpret_cast<HALVEK_HANDLE>(static_cast<uintptr_t>(h)); }

bool validWidth(uint32_t size) { return size == 1 || size == 2 || size == 4; }

}  // namespace

extern "C" {

uint32_t HALVEK_API GetPortVal(uint32_t port, uint32_t* value, uint32_t size) {
  if (!value || !validWidth(size)) return 0;
  *value = machine().portRead(static_cast<uint16_t>(port), size);
  return 1;
}

uint32_t HALVEK_API SetPortVal(uint32_t port, uint32_t value, uint32_t size) {
  if (!validWidth(size)) return 0;
  machine().portWrite(static_cast<uint16_t>(port), size, value);
  return 1;
}

uint32_t HALVEK_API SetPortValReg(uint32_t port, uint32_t value, uint32_t size, uint32_t* registers) {
  if (!validWidth(size) || !registers) return 0;
  machine().portWrite(static_cast<uint16_t>(port), size, value, registers);
  return 1;
}

uint8_t* HALVEK_API MapPhysToLin(HALVEK_PHYS physical, uint32_t size, HALVEK_HANDLE* handle) {
  uint32_t h = 0;
  uint8_t* p = machine().map(physical, size, h);
  if (handle) *handle = fromHandle(h);
  return p;
}

uint32_t HALVEK_API UnmapPhysicalMemory(HALVEK_HANDLE handle, uint8_t* linear) {
  return machine().unmap(toHandle(handle), linear) ? 1 : 0;
}

HALVEK_PHYS HALVEK_API AllocatePhysMemory(uint32_t size, HALVEK_HANDLE* allocation) {
  uint32_t h = 0;
  uint64_t physical = machine().allocate(size, h);
  if (allocation) *allocation = fromHandle(h);
  return static_cast<HALVEK_PHYS>(physical);
}

uint32_t HALVEK_API FreePhysMemory(HALVEK_HANDLE allocation) { return machine().release(toHandle(allocation)) ? 1 : 0; }

uint32_t HALVEK_API Halvek_ReadMSR(uint32_t index, uint64_t* value) {
  if (!value) return 0;
  return machine().readMsr(index, *value) ? 1 : 0;
}

uint32_t HALVEK_API Halvek_WriteMSR(uint32_t index, uint64_t* value) {
  if (!value) return 0;
  return machine().writeMsr(index, *value) ? 1 : 0;
}

uint32_t HALVEK_API SEG32_CALLBACK(uintptr_t callback, HALVEK_PROGRESS_RECORD record) {
  machine().noteCallback(callback);
  if (!callback) return 0;
  reinterpret_cast<HALVEK_PROGRESS_FN>(callback)(&record);
  return 1;
}

uint32_t HALVEK_API Halvek_Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t* regs) {
  if (!regs) return 0;
  auto r = machine().cpuid(leaf, subleaf);
  for (int i = 0; i < 4; ++i) regs[i] = r[i];
  return 1;
}

}  // extern "C"

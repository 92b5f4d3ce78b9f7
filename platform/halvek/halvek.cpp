// The Halvek contract over the simulated board.
#include "halvek.h"

#include <exception>
#include <string>

#include "halvek_board.h"

namespace halvek {

namespace {
board::Board* attached = nullptr;
}  // namespace

void attach(board::Board& b) { attached = &b; }
void detach() { attached = nullptr; }
board::Board& board() { return attached ? *attached : environmentBoard(); }

}  // namespace halvek

namespace {

board::Machine& machine() { return halvek::board().machine(); }

// Handles are 32-bit numbers carried in a pointer type; a 64-bit build keeps only the low half on
// the way back.
uint32_t toHandle(HALVEK_HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
HALVEK_HANDLE fromHandle(uint32_t h) { return reinterpret_cast<HALVEK_HANDLE>(static_cast<uintptr_t>(h)); }

bool validWidth(uint32_t size) { return size == 1 || size == 2 || size == 4; }

// Nothing the board throws may cross into a caller that has no exceptions: the call fails
// instead, and the board shows why.
template <class Result, class Body>
Result guarded(Result failed, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    machine().event(std::string("driver call failed: ") + e.what());
  } catch (...) {
    machine().event("driver call failed");
  }
  return failed;
}

}  // namespace

extern "C" {

uint32_t HALVEK_API GetPortVal(uint32_t port, uint32_t* value, uint32_t size) {
  if (!value || !validWidth(size)) return 0;
  // The read finishes before the store, so a throw leaves *value as it was. Only the low 16 bits
  // of the port count: 0x10080 reads port 0x80.
  return guarded(0u, [&] {
    *value = machine().portRead(static_cast<uint16_t>(port), size);
    return 1u;
  });
}

uint32_t HALVEK_API SetPortVal(uint32_t port, uint32_t value, uint32_t size) {
  if (!validWidth(size)) return 0;
  return guarded(0u, [&] {
    machine().portWrite(static_cast<uint16_t>(port), size, value);
    return 1u;
  });
}

uint32_t HALVEK_API SetPortValReg(uint32_t port, uint32_t value, uint32_t size, uint32_t* registers) {
  if (!validWidth(size) || !registers) return 0;
  return guarded(0u, [&] {
    machine().portWrite(static_cast<uint16_t>(port), size, value, registers);
    return 1u;
  });
}

uint8_t* HALVEK_API MapPhysToLin(HALVEK_PHYS physical, uint32_t size, HALVEK_HANDLE* handle) {
  uint32_t h = 0;
  // nullptr alone would deduce its own type, hence the explicit result type. The lambda fills h by
  // reference.
  uint8_t* p = guarded<uint8_t*>(nullptr, [&] { return machine().map(physical, size, h); });
  // Written on failure too: h starts at 0, so a refused mapping that leaves it alone hands back a
  // null handle.
  if (handle) *handle = fromHandle(h);
  return p;
}

uint32_t HALVEK_API UnmapPhysicalMemory(HALVEK_HANDLE handle, uint8_t* linear) {
  return guarded(0u, [&] { return machine().unmap(toHandle(handle), linear) ? 1u : 0u; });
}

HALVEK_PHYS HALVEK_API AllocatePhysMemory(uint32_t size, HALVEK_HANDLE* allocation) {
  uint32_t h = 0;
  // A bare 0 would make the result an int and cut addresses above its range, so the type is
  // spelled out.
  uint64_t physical = guarded<uint64_t>(0, [&] { return machine().allocate(size, h); });
  // Physical address 0 means failure here, and the handle is then null whatever h holds.
  if (allocation) *allocation = fromHandle(physical ? h : 0);
  return static_cast<HALVEK_PHYS>(physical);
}

uint32_t HALVEK_API FreePhysMemory(HALVEK_HANDLE allocation) {
  return guarded(0u, [&] { return machine().release(toHandle(allocation)) ? 1u : 0u; });
}

uint32_t HALVEK_API Halvek_ReadMSR(uint32_t index, uint64_t* value) {
  if (!value) return 0;
  return guarded(0u, [&] { return machine().readMsr(index, *value) ? 1u : 0u; });
}

uint32_t HALVEK_API Halvek_WriteMSR(uint32_t index, uint64_t* value) {
  if (!value) return 0;
  return guarded(0u, [&] { return machine().writeMsr(index, *value) ? 1u : 0u; });
}

uint32_t HALVEK_API SEG32_CALLBACK(uintptr_t callback, HALVEK_PROGRESS_RECORD record) {
  // Noted before the null check, so a zero callback is recorded as well.
  machine().noteCallback(callback);
  if (!callback) return 0;
  // The pointer is to this call's by-value copy, which is gone once SEG32_CALLBACK returns; a
  // callback that needs the bytes later must copy them.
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

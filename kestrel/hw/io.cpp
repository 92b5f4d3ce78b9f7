#include "kestrel/hw/io.h"

#include "halvek.h"
#include "win32/kernel32.h"

namespace kestrel {

uint8_t ReadPortByte(uint16_t port) {
  uint32_t value = 0;
  GetPortVal(port, &value, 1);
  return static_cast<uint8_t>(value);
}

uint32_t ReadPortDword(uint16_t port) {
  uint32_t value = 0;
  GetPortVal(port, &value, 4);
  return value;
}

void WritePortByte(uint16_t port, uint8_t value) { SetPortVal(port, value, 1); }

uint8_t* MapPhysical(uint32_t physical, uint32_t length, void** handle) {
  return MapPhysToLin(physical, length, reinterpret_cast<HALVEK_HANDLE*>(handle));
}

void UnmapPhysical(void* handle, uint8_t* pointer) { UnmapPhysicalMemory(handle, pointer); }

void ReadMsr(uint32_t index, uint64_t* value) { Halvek_ReadMSR(index, value); }

void WriteMsr(uint32_t index, uint64_t value) {
  uint64_t copy = value;
  Halvek_WriteMSR(index, &copy);
}

namespace {

using DriverCpuidFn = uint32_t(HALVEK_API*)(uint32_t leaf, uint32_t subleaf, uint32_t* regs);

// The driver's entry is looked up on the first CPUID and kept for the life of the library.
bool cpuidLookedUp = false;
DriverCpuidFn driverCpuid = nullptr;

void ProcessorCpuid(uint32_t leaf, uint32_t subleaf, uint32_t* regs) {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("cpuid" : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3]) : "a"(leaf), "c"(subleaf));
#else
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

}  // namespace

uint32_t Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  if (!cpuidLookedUp) {
    cpuidLookedUp = true;
    KERNEL32_MODULE driver = LoadLibraryA("Halvek.dll");
    if (driver) driverCpuid = reinterpret_cast<DriverCpuidFn>(GetProcAddress(driver, "Halvek_Cpuid"));
  }
  uint32_t regs[4] = {0, 0, 0, 0};
  // A driver that answers for its board knows better than the processor we happen to run on.
  if (!driverCpuid || !driverCpuid(leaf, subleaf, regs)) ProcessorCpuid(leaf, subleaf, regs);
  if (eax) *eax = regs[0];
  if (ebx) *ebx = regs[1];
  if (ecx) *ecx = regs[2];
  if (edx) *edx = regs[3];
  return leaf;
}

void CpuidForgetDriver() {
  cpuidLookedUp = false;
  driverCpuid = nullptr;
}

void DelayMs(uint32_t ms) {
  // Elapsed time rather than an end tick: an end that wraps past 0xFFFFFFFF would otherwise end
  // the wait at once, or never (nothing is greater than 0xFFFFFFFF).
  uint32_t start = GetTickCount();
  while (GetTickCount() - start <= ms) {
  }
}

}  // namespace kestrel

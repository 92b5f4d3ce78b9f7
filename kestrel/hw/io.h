#pragma once
// Ports, mappings, MSRs and CPUID over the I/O driver. None of them locks; a caller that needs
// exclusion with the firmware takes the ACPI global lock around its sequence.
#include <stdint.h>

namespace kestrel {

uint8_t ReadPortByte(uint16_t port);
uint32_t ReadPortDword(uint16_t port);
void WritePortByte(uint16_t port, uint8_t value);

// A mapping lives for one operation: every MapPhysical is paired with an UnmapPhysical before
// the caller returns.
uint8_t* MapPhysical(uint32_t physical, uint32_t length, void** handle);
void UnmapPhysical(void* handle, uint8_t* pointer);

void ReadMsr(uint32_t index, uint64_t* value);
void WriteMsr(uint32_t index, uint64_t value);

// Returns the leaf. Each register is stored only through a pointer that is not null.
uint32_t Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
// The next Cpuid looks the driver's entry up again (for a test that swaps the driver's answer).
void CpuidForgetDriver();

// Busy-waits on the tick counter until more than `ms` milliseconds have passed.
void DelayMs(uint32_t ms);

}  // namespace kestrel

/*
 * Wraps port instructions and volatile memory accesses in inline functions, so the compiler keeps
 * each access. The PCI functions build on the 32-bit port ones: they first write the address
 * register, then move the data, and the order matters because the data port acts on the address
 * last selected. The earlier selection is not restored.
 */
#pragma once
// Port, memory and PCI configuration access for the boot-time code, one instruction each.
#include <stdint.h>

namespace kit {

inline uint8_t IoRead8(uint16_t port) {
  uint8_t v;
  // The "Nd" constraint allows an immediate for ports up to 255 and uses DX for the rest.
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline uint16_t IoRead16(uint16_t port) {
  uint16_t v;
  asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline uint32_t IoRead32(uint16_t port) {
  uint32_t v;
  asm volatile("inl %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
inline void IoWrite8(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
inline void IoWrite16(uint16_t port, uint16_t v) { asm volatile("outw %0, %1" : : "a"(v), "Nd"(port)); }
inline void IoWrite32(uint16_t port, uint32_t v) { asm volatile("outl %0, %1" : : "a"(v), "Nd"(port)); }

inline uint32_t MmioRead32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
inline void MmioWrite16(uint32_t address, uint16_t v) { *reinterpret_cast<volatile uint16_t*>(address) = v; }
inline void MmioWrite32(uint32_t address, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(address) = v; }

inline uint64_t ReadTsc() {
  uint32_t lo, hi;
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return uint64_t(hi) << 32 | lo;
}

// PCI configuration mechanism 1: the address goes to 0xCF8, the data moves through 0xCFC..0xCFF.
constexpr uint16_t PCI_CONFIG_ADDRESS = 0xCF8, PCI_CONFIG_DATA = 0xCFC;
// Bit 31 enables the configuration access and reg is rounded down to a dword: bus 0, device 31,
// function 0, reg 0xDE gives 0x8000F8DC.
constexpr uint32_t PciAddress(uint8_t bus, uint8_t device, uint8_t function, uint8_t reg) {
  return 0x80000000u | uint32_t(bus) << 16 | uint32_t(device) << 11 | uint32_t(function) << 8 | (reg & 0xFCu);
}
inline uint32_t PciRead32(uint32_t address) {
  IoWrite32(PCI_CONFIG_ADDRESS, address & ~3u);
  return IoRead32(PCI_CONFIG_DATA);
}
inline void PciWrite32(uint32_t address, uint32_t v) {
  IoWrite32(PCI_CONFIG_ADDRESS, address & ~3u);
  IoWrite32(PCI_CONFIG_DATA, v);
}

}  // namespace kit

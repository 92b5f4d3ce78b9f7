/*
 * Keeps the processor's MSRs and CPUID leaves in maps that device models fill and software
 * queries. An MSR access passes through the register's write mask, fault flag and optional
 * handlers, while models use a direct path that skips them. Power-on lays down basic values first,
 * which other models then replace or extend.
 */
#include "board/cpu/processor.h"

#include <cstring>

#include "board/machine/knobs.h"

namespace board {

using namespace cpu;

Processor::Processor(Knobs& knobs) {
  knobs.add("cpu.performance_cores", performanceCores_, "number of performance cores", 1u, 16u);
  knobs.add("cpu.efficient_cores", efficientCores_,
            "number of efficient cores; 0 makes a processor without hybrid cores", 0u, 32u);
  knobs.add("cpu.max_non_turbo_ratio", maxNonTurboRatio_, "base ratio reported in MSR_PLATFORM_INFO", 1u, 255u);
}

void Processor::powerOn() {
  // With a write mask of 0 a write succeeds and changes nothing, unlike a read-only register,
  // where it fails.
  defineMsr(IA32_PLATFORM_ID, 1ull << 50, 0);
  // A bare machine's reset values; on the board the ratio registers' model takes these over.
  defineReadOnlyMsr(MSR_PLATFORM_INFO, uint64_t(maxNonTurboRatio_ & 0xFF) << PLATFORM_INFO_MAX_NON_TURBO_RATIO_SHIFT);
  defineMsr(IA32_MISC_ENABLE, 0x850089);
  defineCpuid();
}

std::string Processor::summary() const {
  return std::to_string(performanceCores_) + " performance and " + std::to_string(efficientCores_) +
         " efficient cores, base ratio " + std::to_string(maxNonTurboRatio_);
}

void Processor::defineCpuid() {
  // This also drops leaves set by other models, so they have to set theirs after this power-on.
  cpuid_.clear();
  // "GenuineIntel" comes in EBX, EDX, ECX.
  setCpuid(CPUID_VENDOR, 0, {0x20, 0x756E6547, 0x6C65746E, 0x49656E69});
  // Performance cores count two threads and efficient cores one: 8 of each give 24.
  uint32_t threads = performanceCores_ * 2 + efficientCores_;
  setCpuid(CPUID_VERSION, 0, {CPU_SIGNATURE, (threads & 0xFF) << 16 | 8 << 8, 0x7FFAFBFF, 0xBFEBFBFF});
  setCpuid(CPUID_STRUCTURED_FEATURES, 0, {0, 0x239CA7EB, 0x98C007BC, efficientCores_ ? CPUID7_EDX_HYBRID : 0u});
  setCpuid(CPUID_FREQUENCY, 0, {maxNonTurboRatio_ * 100, 5200, 100, 0});
  // The driver's thread runs on the first core, a performance core.
  setCpuid(CPUID_HYBRID_INFO, 0, {efficientCores_ ? CORE_TYPE_CORE << CPUID1A_CORE_TYPE_SHIFT : 0u, 0, 0, 0});
  setCpuid(CPUID_EXT_MAX, 0, {0x80000008, 0, 0, 0});
  // The rest of the array is zero. The 24 characters fill the first leaf and half of the second,
  // and the third is all zeros.
  char brand[48] = "Hybrid Desktop Processor";
  for (uint32_t i = 0; i < 3; ++i) {
    CpuidRegs r;
    std::memcpy(r.data(), brand + 16 * i, 16);
    setCpuid(CPUID_BRAND_FIRST + i, 0, r);
  }
}

// Handlers already attached stay in place; only the value, mask and fault flag are reset.
void Processor::defineMsr(uint32_t index, uint64_t value, uint64_t writeMask) {
  Msr& m = msrs_[index];
  m.value = value;
  m.writeMask = writeMask;
  m.writeFaults = false;
}

void Processor::defineReadOnlyMsr(uint32_t index, uint64_t value) {
  defineMsr(index, value, 0);
  msrs_[index].writeFaults = true;
}

void Processor::onMsrRead(uint32_t index, std::function<uint64_t(uint64_t)> read) {
  // Attaching a handler to an unknown index creates the register, writable and holding 0.
  msrs_[index].read = std::move(read);
}
void Processor::onMsrWrite(uint32_t index, std::function<void(uint64_t)> write) {
  msrs_[index].write = std::move(write);
}

uint64_t Processor::msr(uint32_t index) const {
  auto it = msrs_.find(index);
  return it == msrs_.end() ? 0 : it->second.value;
}

void Processor::setMsr(uint32_t index, uint64_t value) { msrs_[index].value = value; }

bool Processor::readMsr(uint32_t index, uint64_t& value) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    value = 0;
    return false;
  }
  value = it->second.read ? it->second.read(it->second.value) : it->second.value;
  return true;
}

bool Processor::writeMsr(uint32_t index, uint64_t value) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) return false;
  Msr& m = it->second;
  if (m.writeFaults) return false;
  // The handler gets the full written value, not the masked one. It runs after the store, so a
  // setMsr inside it has the last word.
  m.value = (m.value & ~m.writeMask) | (value & m.writeMask);
  if (m.write) m.write(value);
  return true;
}

void Processor::setCpuid(uint32_t leaf, uint32_t subleaf, CpuidRegs regs) { cpuid_[{leaf, subleaf}] = regs; }

Processor::CpuidRegs Processor::cpuid(uint32_t leaf, uint32_t subleaf) const {
  auto it = cpuid_.find({leaf, subleaf});
  // A subleaf without its own entry falls back to subleaf 0, and an unknown leaf reads as zeros.
  if (it == cpuid_.end()) it = cpuid_.find({leaf, 0});
  return it == cpuid_.end() ? CpuidRegs{} : it->second;
}

}  // namespace board

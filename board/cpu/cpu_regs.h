#pragma once
// Architectural registers of the processor, named as the processor manuals name them.
#include <cstdint>

namespace board::cpu {

// MSRs
constexpr uint32_t IA32_PLATFORM_ID = 0x017;
constexpr uint32_t MSR_PLATFORM_INFO = 0x0CE;
constexpr uint64_t PLATFORM_INFO_MAX_NON_TURBO_RATIO_SHIFT = 8;   // bits 15:8
constexpr uint32_t IA32_MISC_ENABLE = 0x1A0;

// CPUID leaves
constexpr uint32_t CPUID_VENDOR = 0x00;
constexpr uint32_t CPUID_VERSION = 0x01;
constexpr uint32_t CPUID_STRUCTURED_FEATURES = 0x07;
constexpr uint32_t CPUID7_EDX_HYBRID = 1u << 15;
constexpr uint32_t CPUID_FREQUENCY = 0x16;
constexpr uint32_t CPUID_HYBRID_INFO = 0x1A;
constexpr uint32_t CPUID1A_CORE_TYPE_SHIFT = 24;                   // EAX bits 31:24
constexpr uint32_t CORE_TYPE_ATOM = 0x20;                          // efficient core
constexpr uint32_t CORE_TYPE_CORE = 0x40;                          // performance core
constexpr uint32_t CPUID_EXT_MAX = 0x80000000;
constexpr uint32_t CPUID_BRAND_FIRST = 0x80000002;

// Family 6, model 0x97, stepping 2: a hybrid desktop part.
constexpr uint32_t CPU_SIGNATURE = 0x00090672;

}  // namespace board::cpu

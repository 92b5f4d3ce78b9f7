#pragma once
// Architectural and model-specific registers of the processor, named as the processor manuals
// name them. The board's model and the libraries that drive it both include this header.
#include <cstdint>

namespace cpu {

// MSRs
constexpr uint32_t IA32_PLATFORM_ID = 0x017;

constexpr uint32_t MSR_PLATFORM_INFO = 0x0CE;                      // read-only
constexpr uint64_t PLATFORM_INFO_MAX_NON_TURBO_RATIO_SHIFT = 8;    //   bits 15:8
constexpr uint64_t PLATFORM_INFO_PRG_TURBO_RATIO_EN = 1ull << 28;  //   turbo ratio limits are programmable
constexpr uint64_t PLATFORM_INFO_PRG_TDP_LIM_EN = 1ull << 29;      //   power limits are programmable
constexpr uint64_t PLATFORM_INFO_MAX_EFFICIENCY_RATIO_SHIFT = 40;  //   bits 47:40

constexpr uint32_t MSR_OC_MAILBOX = 0x150;  // layout in oc_mailbox_regs.h

constexpr uint32_t MSR_FLEX_RATIO = 0x194;
constexpr uint64_t FLEX_RATIO_SHIFT = 8;  //   bits 15:8, 0 = no flex ratio
constexpr uint64_t FLEX_RATIO_MASK = 0xFFull << FLEX_RATIO_SHIFT;
constexpr uint64_t FLEX_RATIO_EN = 1ull << 16;
constexpr uint64_t FLEX_RATIO_OC_BINS_SHIFT = 17;  //   bits 19:17, read-only
constexpr uint64_t FLEX_RATIO_OC_BINS_MASK = 7ull << FLEX_RATIO_OC_BINS_SHIFT;
constexpr uint64_t FLEX_RATIO_OC_LOCK = 1ull << 20;  //   overclocking settings locked
constexpr uint32_t OC_BINS_UNLIMITED = 7;            // bins value of a fully unlocked part

constexpr uint32_t IA32_MISC_ENABLE = 0x1A0;
constexpr uint64_t MISC_ENABLE_TURBO_DISABLE = 1ull << 38;  //   also clears CPUID.06H:EAX[1]

// Byte n holds the highest ratio with active-core group n; the next register the cores per group.
constexpr uint32_t MSR_TURBO_RATIO_LIMIT = 0x1AD;  // performance cores
constexpr uint32_t MSR_TURBO_RATIO_LIMIT_CORES = 0x1AE;
constexpr uint32_t MSR_SECONDARY_TURBO_RATIO_LIMIT = 0x650;  // efficient cores, same layout
constexpr unsigned TURBO_RATIO_LIMIT_GROUPS = 8;
constexpr uint8_t turboRatioLimitByte(uint64_t msr, unsigned group) { return uint8_t(msr >> (8 * group)); }

constexpr uint32_t MSR_RING_RATIO_LIMIT = 0x620;
constexpr uint64_t RING_RATIO_LIMIT_MAX_MASK = 0x7F;  //   bits 6:0 maximum ring ratio
constexpr uint64_t RING_RATIO_LIMIT_MIN_SHIFT = 8;    //   bits 14:8 minimum ring ratio
constexpr uint64_t RING_RATIO_LIMIT_MIN_MASK = 0x7Full << RING_RATIO_LIMIT_MIN_SHIFT;

// CPUID leaves
constexpr uint32_t CPUID_VENDOR = 0x00;
constexpr uint32_t CPUID_VERSION = 0x01;
constexpr uint32_t CPUID_THERMAL_POWER = 0x06;
constexpr uint32_t CPUID6_EAX_TURBO = 1u << 1;  // turbo available and enabled
constexpr uint32_t CPUID_STRUCTURED_FEATURES = 0x07;
constexpr uint32_t CPUID7_EDX_HYBRID = 1u << 15;
constexpr uint32_t CPUID_FREQUENCY = 0x16;
constexpr uint32_t CPUID_HYBRID_INFO = 0x1A;
constexpr uint32_t CPUID1A_CORE_TYPE_SHIFT = 24;  // EAX bits 31:24
constexpr uint32_t CORE_TYPE_ATOM = 0x20;         // efficient core
constexpr uint32_t CORE_TYPE_CORE = 0x40;         // performance core
constexpr uint32_t CPUID_EXT_MAX = 0x80000000;
constexpr uint32_t CPUID_BRAND_FIRST = 0x80000002;

// Family 6, model 0x97, stepping 2: a hybrid desktop part.
constexpr uint32_t CPU_SIGNATURE = 0x00090672;

}  // namespace cpu

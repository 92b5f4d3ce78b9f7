#pragma once
// The registers the exception vectors save, lowest address first.
#include <stdint.h>

namespace sec {

constexpr int SEC_IDT_VECTORS = 34;

struct EXCEPTION_CONTEXT {
  uint32_t cr0, cr2, cr3, cr4;
  uint32_t ss, gs, fs, es, ds;
  uint32_t edi, esi, ebp, espAtFault, ebx, edx, ecx, eax;  // as pushad leaves them
  uint32_t vector, exceptionData;
  uint32_t eip, cs, eflags;
};

}  // namespace sec

extern "C" void SecExceptionDump(const sec::EXCEPTION_CONTEXT* context);
extern "C" const uint32_t sec_exception_vectors[sec::SEC_IDT_VECTORS];

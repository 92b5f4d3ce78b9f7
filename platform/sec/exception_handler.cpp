// The register dump of a processor exception, on the serial port.
#include "exception_context.h"
#include "kit/print.h"

namespace {

using kit::DebugPrint;

// Indexed by vector number, so the "Reserved" entries must stay in place: removing one would shift
// #VC away from 29.
const char* const EXCEPTION_NAMES[] = {
    "#DE - Divide Error",
    "#DB - Debug",
    "NMI Interrupt",
    "#BP - Breakpoint",
    "#OF - Overflow",
    "#BR - BOUND Range Exceeded",
    "#UD - Invalid Opcode",
    "#NM - Device Not Available",
    "#DF - Double Fault",
    "Coprocessor Segment Overrun",
    "#TS - Invalid TSS",
    "#NP - Segment Not Present",
    "#SS - Stack Fault Fault",
    "#GP - General Protection",
    "#PF - Page-Fault",
    "Reserved",
    "#MF - x87 FPU Floating-Point Error",
    "#AC - Alignment Check",
    "#MC - Machine-Check",
    "#XM - SIMD floating-point",
    "#VE - Virtualization",
    "#CP - Control Protection",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "#VC - VMM Communication",
};
// One bit for each vector reported with an error code, tested by shifting right by the vector
// number. Bit 14 is set, so a page fault prints ExceptionData; bit 6 is clear, so an invalid
// opcode does not.
constexpr uint32_t ERROR_CODE_VECTORS =
    1u << 8 | 1u << 10 | 1u << 11 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 17 | 1u << 21 | 1u << 29 | 1u << 30;

const char* exceptionName(uint32_t vector) {
  // The table ends at vector 29, so 30 and above take the fallback instead of reading past it.
  return vector < sizeof(EXCEPTION_NAMES) / sizeof(*EXCEPTION_NAMES) ? EXCEPTION_NAMES[vector] : "Reserved";
}

uint32_t apicId() {
  uint32_t a, b, c, d;
  // CPUID leaf 1 returns the initial APIC ID in the top byte of EBX.
  asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
  return b >> 24;
}

// Packed because SGDT and SIDT store six bytes, with the base right after the 16-bit limit;
// padding would move base to offset 4.
struct __attribute__((packed)) DescriptorTableRegister {
  uint16_t limit;
  uint32_t base;
};

}  // namespace

// The vectors enter with whatever stack alignment the fault left; FXSAVE needs 16 bytes.
extern "C" __attribute__((force_align_arg_pointer)) void SecExceptionDump(const sec::EXCEPTION_CONTEXT* c) {
  DebugPrint("!!!! IA32 Exception Type - %02x(%a)  CPU Apic ID - %08x !!!!\n", c->vector, exceptionName(c->vector),
             apicId());
  // The range test must come first: the IDT has 34 vectors, and shifting a 32-bit value by 32 or
  // 33 is undefined.
  if (c->vector < 32 && (ERROR_CODE_VECTORS >> c->vector & 1)) DebugPrint("ExceptionData - %08x\n", c->exceptionData);
  // The stack pointer before the processor pushed EFLAGS, CS and EIP (same privilege level).
  uint32_t esp = c->espAtFault + 2 * 4 + 3 * 4;
  DescriptorTableRegister gdtr, idtr;
  uint16_t ldtr, tr;
  // The saved context does not hold these registers, so they are read live.
  asm volatile("sgdt %0; sidt %1; sldt %2; str %3" : "=m"(gdtr), "=m"(idtr), "=m"(ldtr), "=m"(tr));
  alignas(16) uint8_t fxsave[512];
  asm volatile("fxsave %0" : "=m"(fxsave));
  DebugPrint("EIP  - %08x, CS  - %08x, EFLAGS - %08x\n", c->eip, c->cs, c->eflags);
  DebugPrint("EAX  - %08x, ECX - %08x, EDX - %08x, EBX - %08x\n", c->eax, c->ecx, c->edx, c->ebx);
  // Prints the adjusted esp: an espAtFault of 0x1000 is shown as 0x1014.
  DebugPrint("ESP  - %08x, EBP - %08x, ESI - %08x, EDI - %08x\n", esp, c->ebp, c->esi, c->edi);
  DebugPrint("DS   - %08x, ES  - %08x, FS  - %08x, GS  - %08x, SS - %08x\n", c->ds, c->es, c->fs, c->gs, c->ss);
  DebugPrint("CR0  - %08x, CR2 - %08x, CR3 - %08x, CR4 - %08x\n", c->cr0, c->cr2, c->cr3, c->cr4);
  DebugPrint("GDTR - %08x %08x, IDTR - %08x %08x\n", gdtr.base, uint32_t(gdtr.limit), idtr.base, uint32_t(idtr.limit));
  DebugPrint("LDTR - %08x, TR - %08x\n", uint32_t(ldtr), uint32_t(tr));
  // Prints the address of the saved image, which lies in this function's stack frame.
  DebugPrint("FXSAVE_STATE - %08x\n", uint32_t(uintptr_t(fxsave)));
}

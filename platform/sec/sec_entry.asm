; Entry of the SEC core and the processor's exception vectors.
bits 32
section .text

global sec_core_entry
extern SecCoreStartup
extern SecExceptionDump

; Called with the boot block's frame on the stack above the return address; never returns.
sec_core_entry:
    lea eax, [esp + 4]
    push eax
    call SecCoreStartup
.halt:
    cli
    hlt
    jmp .halt

; Vectors that push an error code of their own; the others push 0 in its place, so that every
; vector leaves the same frame.
%define ERROR_CODE_VECTORS ((1 << 8) | (1 << 10) | (1 << 11) | (1 << 12) | (1 << 13) | (1 << 14) | (1 << 17) | (1 << 21) | (1 << 29) | (1 << 30))

%macro vector 1
vector_%1:
%if ((ERROR_CODE_VECTORS >> %1) & 1) == 0
    push dword 0
%endif
    push dword %1
    jmp exception_common
%endmacro

%assign v 0
%rep 34
    vector v
%assign v v + 1
%endrep

; Saves the registers as the exception context (see exception_context.h) and dumps it.
exception_common:
    pushad
    xor eax, eax
    mov ax, ds
    push eax
    mov ax, es
    push eax
    mov ax, fs
    push eax
    mov ax, gs
    push eax
    mov ax, ss
    push eax
    mov eax, cr4
    push eax
    mov eax, cr3
    push eax
    mov eax, cr2
    push eax
    mov eax, cr0
    push eax
    push esp
    call SecExceptionDump
.halt:
    cli
    hlt
    jmp .halt

section .rodata
global sec_exception_vectors
align 4
sec_exception_vectors:
%assign v 0
%rep 34
    dd vector_ %+ v
%assign v v + 1
%endrep

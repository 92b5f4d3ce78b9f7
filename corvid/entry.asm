; The boot block: from the reset vector to the SEC core. Nothing is written to memory until
; TempRamInit has made temporary RAM; until then state lives in registers (MM0 self-test, MM5/MM6
; time stamp at reset). The module is linked at 0 and moved to its place by the image build, so
; every absolute address below is relocated; real-mode code reaches its data through the low 16
; bits of such an address, which is its offset in the top 64 KB segment where it runs.
%include "boot_block.inc"

extern platform_early_init
extern sec_core_entry

section .text.reset

bits 16
global corvid_reset
corvid_reset:
    fninit
    movd mm0, eax                   ; built-in self-test result
    cli

    ; A warm reset leaves the host bridge's PCI Express base set: force a hard reset.
    mov eax, HOST_BRIDGE_PCIEXBAR
    mov dx, PCI_CONFIG_ADDRESS
    out dx, eax
    mov dx, PCI_CONFIG_DATA
    in eax, dx
    test eax, eax
    jz .cold
    mov al, RESET_HARD
    mov dx, RESET_CONTROL
    out dx, al
.cold:
    rdtsc
    movd mm5, edx
    movd mm6, eax

    mov esi, gdt_descriptor
    o32 lgdt [cs:si]
    mov eax, cr0
    or eax, 0x3                     ; PE, MP
    mov cr0, eax
    mov eax, cr4
    or eax, (1 << 9) | (1 << 10)    ; OSFXSR, OSXMMEXCPT
    mov cr4, eax
    mov ax, SEL_DATA32
    mov ds, ax
    mov es, ax
    mov fs, ax
    mov gs, ax
    mov ss, ax
    jmp dword SEL_CODE32:protected_entry

bits 32
protected_entry:
    ; With the dual boot block marker the backup copy takes over: its entry is found by
    ; scanning its top for the marker words that precede it.
    cmp dword [DUAL_MARKER_LOW], DUAL_MARKER_LOW_WORD
    jne boot_block_continue
    cmp dword [DUAL_MARKER_HIGH], DUAL_MARKER_HIGH_WORD
    jne boot_block_continue
    mov esi, DUAL_MARKER_SCAN
.down:
    cmp dword [esi], DUAL_MARKER_LOW_WORD
    je .up
    dec esi
    jmp .down
.up:
    cmp dword [esi], DUAL_MARKER_HIGH_WORD
    je .found
    inc esi
    jmp .up
.found:
    add esi, 16
    jmp esi

; Both copies continue here (the backup copy through its dual_boot_entry).
boot_block_continue:
    mov al, 0x03
    out POST_PORT, al
    mov al, 0x04
    out POST_PORT, al
    mov al, 0xFF
    out PIC_MASTER_MASK, al
    out PIC_SLAVE_MASK, al

    ; EBX: the FSP-T volume of this copy.
    mov ebx, [fsp_t_volume_base]
    is_backup_copy ecx
    jne .primary
    sub ebx, [backup_offset]
.primary:
    ; EDI: the top-swap value (0xFFFFFFFF: none). A top-swapped volume is taken only if it is
    ; a volume.
    mov edi, 0xFFFFFFFF
    mov eax, SPI_BIOS_CONTROL
    mov dx, PCI_CONFIG_ADDRESS
    out dx, eax
    mov dx, PCI_CONFIG_DATA
    in eax, dx
    test al, BIOS_CONTROL_TOP_SWAP
    jz .volume
    mov edi, [top_swap_block_size]
    sub ebx, edi
    cmp dword [ebx + FV_SIGNATURE_OFFSET], FV_SIGNATURE
    je .volume
    add ebx, edi
.volume:
    cmp dword [ebx + FV_SIGNATURE_OFFSET], FV_SIGNATURE
    jne halt_forever
    movzx eax, word [ebx + FV_EXT_HEADER_OFFSET]
    test eax, eax
    jnz .ext_header
    movzx eax, word [ebx + FV_HEADER_LENGTH]
    add eax, ebx
    jmp .first_file
.ext_header:
    add eax, ebx
    add eax, [eax + FV_EXT_HEADER_SIZE]
    add eax, 7
    and eax, ~7
.first_file:
    ; The first file must be the FSP header file with a raw section first.
    mov esi, eax
    mov edx, fsp_header_file_guid
    mov ecx, [edx]
    cmp ecx, [esi]
    jne halt_forever
    mov ecx, [edx + 4]
    cmp ecx, [esi + 4]
    jne halt_forever
    mov ecx, [edx + 8]
    cmp ecx, [esi + 8]
    jne halt_forever
    mov ecx, [edx + 12]
    cmp ecx, [esi + 12]
    jne halt_forever
    add esi, FFS_FILE_HEADER_SIZE
    cmp byte [esi + 3], SECTION_TYPE_RAW
    jne halt_forever
    add esi, 4                      ; ESI: the FSP information header

    mov eax, [esi + FSP_IMAGE_BASE]
    add eax, [esi + FSP_TEMP_RAM_INIT]

    ; The parameter frame: the backup copy's, the top-swapped copy's or the primary's.
    mov esp, temp_ram_init_frame_2
    cmp esi, [fsp_t_volume_base]
    jb .call
    mov esp, temp_ram_init_frame_3
    cmp edi, [top_swap_block_size]
    je .call
    mov esp, temp_ram_init_frame_1
.call:
    jmp eax

halt_forever:
    jmp halt_forever

; TempRamInit returns here: EAX status, ECX start and EDX end of temporary RAM.
temp_ram_init_done:
    test eax, eax
    jz .ok
    cmp eax, STATUS_NOT_FOUND
    jne halt_forever
.ok:
    lea esp, [edx + 3]
    and esp, ~3
    push edx
    push ecx
    push 0                          ; no hand-off block yet
    call sec_transfer
    jmp halt_forever

; sec_transfer(hand-off block, RAM start, RAM end): the board's early set-up, then the SEC core
; with the frame it expects. Does not return.
sec_transfer:
    pushad
    push dword [esp + 32 + 12]
    push dword [esp + 32 + 12]
    push dword [esp + 32 + 12]
    call platform_early_init
    add esp, 12
    popad
    mov esi, [esp + 8]              ; RAM start
    mov edi, [esp + 12]             ; RAM end
    mov esp, edi
    push 0
    mov ebp, esp                    ; frame base
    push esi
    push edi

    mov eax, 1
    cpuid
    shr ebx, 16
    and ebx, 0xFF                   ; logical processors; 0 counts as 1
    jnz .count
    inc ebx
.count:
    push ebx
    movd eax, mm0
    mov ecx, ebx
.self_test:
    push eax
    loop .self_test
    movd eax, mm5
    push eax
    movd eax, mm6
    push eax

    xor edx, edx
    is_backup_copy ecx
    jne .pointers
    mov edx, [backup_offset]
.pointers:
    mov eax, PEI_CORE_POINTER
    sub eax, edx
    push dword [eax]
    mov eax, BFV_POINTER
    sub eax, edx
    push dword [eax]
    push esi
    mov eax, edi
    sub eax, esi
    push eax
    call sec_core_entry
    jmp halt_forever

section .rodata
align 8
gdt:
    dq 0                            ; 0x00 null
    dq 0x00CF92000000FFFF           ; 0x08 data, 4 GB
    dq 0x00CF9B000000FFFF           ; 0x10 code, 4 GB: the code selector after the switch
    dq 0x00CF93000000FFFF           ; 0x18 data, 4 GB: DS, ES, FS, GS, SS
    dq 0x00CF9A000000FFFF           ; 0x20 code, 4 GB
    dq 0x00009B0E0000FFFF           ; 0x28 code, 16-bit, base 0xE0000, 64 KB
    dq 0x000093000000FFFF           ; 0x30 data, 16-bit, 64 KB
    dq 0                            ; 0x38 null
gdt_end:
align 2
gdt_descriptor:
    dw gdt_end - gdt - 1
    dd gdt

align 4
fsp_t_volume_base:      dd FSP_T_VOLUME_BASE
top_swap_block_size:    dd TOP_SWAP_BLOCK_SIZE
backup_offset:          dd BACKUP_OFFSET

fsp_header_file_guid:   ; {912740BE-2284-4734-B971-84B027353F0C}
    dd 0x912740BE
    dw 0x2284, 0x4734
    db 0xB9, 0x71, 0x84, 0xB0, 0x27, 0x35, 0x3F, 0x0C

; TempRamInit frames: return address, parameter block.
temp_ram_init_frame_1:  dd temp_ram_init_done, fsp_t_upd_1     ; primary copy
temp_ram_init_frame_2:  dd temp_ram_init_done, fsp_t_upd_2     ; backup copy
temp_ram_init_frame_3:  dd temp_ram_init_done, fsp_t_upd_3     ; top-swapped copy

%macro fsp_t_upd 0
    db "ADLUPD_T"
    db 1                            ; revision
    times 23 db 0
    db 1, 0, 0, 0                   ; architectural revision
    dd 0x20                         ; architectural length
    dd 0                            ; debug handler
    times 20 db 0
    dd 0xFF590400                   ; microcode region base
    dd 0x000FFC00                   ; microcode region size
    dd 0x00000000                   ; code region base
    dd 0x01000000                   ; code region size
    times 224 - 0x50 db 0
%endmacro
align 16
fsp_t_upd_1: fsp_t_upd
fsp_t_upd_2: fsp_t_upd
fsp_t_upd_3: fsp_t_upd

; The entry of this copy when the primary hands over: the scan from the top of the copy finds
; these marker words first (the section is linked last), and execution continues 16 bytes past
; the second one.
section .dual_boot_entry
dual_boot_entry:
    dd DUAL_MARKER_LOW_WORD
    dd DUAL_MARKER_HIGH_WORD
    times 12 db 0
    jmp boot_block_continue

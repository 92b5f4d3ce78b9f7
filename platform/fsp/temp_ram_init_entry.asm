; TempRamInit: entered by a jump with ESP at the caller's two-word frame (return address, UPD
; pointer). Returns through the frame with the status in EAX and temporary RAM in ECX (start)
; and EDX (end).
bits 32

section .text.reset
global temp_ram_init_entry
extern TempRamInit
extern fsp_temp_ram                 ; start, end

temp_ram_init_entry:
    mov ebx, esp                    ; the caller's frame, in flash
    mov esp, [fsp_temp_ram + 4]     ; from here on the stack lives in temporary RAM
    push ebx
    call TempRamInit                ; (frame) -> status
    mov esp, ebx
    mov ecx, [fsp_temp_ram]
    mov edx, [fsp_temp_ram + 4]
    ret

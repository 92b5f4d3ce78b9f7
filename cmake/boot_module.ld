/* Boot firmware modules: one section that holds code and constant data (nothing is writable
   before temporary RAM exists), linked at 0; ld adds the base relocations that let romtool move
   the image to its place in flash. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  .text ALIGN(32) :
  {
    *(.text.reset)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    /* Last, so that a downward scan from the top of the copy meets this marker first. */
    KEEP(*(.dual_boot_entry))
  }
  .reloc ALIGN(32) : { *(.reloc) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.gnu.*) }
}

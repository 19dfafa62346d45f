/* QEMU virt machine, RV32: code and data in its RAM at 0x80000000. */
ENTRY(entry)
MEMORY { ram (rwx) : ORIGIN = 0x80000000, LENGTH = 0x400000 }
STACK_SIZE = 0x2000;
SECTIONS {
    .text : { *(.text.entry) *(.text .text.*) } > ram
    .data : ALIGN(4) { *(.rodata .rodata.* .srodata .srodata.*) *(.data .data.* .sdata .sdata.*) . = ALIGN(4); } > ram
    .bss (NOLOAD) : ALIGN(4) { _bss_start = .; *(.bss .bss.* .sbss .sbss.* COMMON) . = ALIGN(4); _bss_end = .; } > ram
    .stack (NOLOAD) : ALIGN(16) { . += STACK_SIZE; _stack_top = .; } > ram
}

/* The ESP32-C3 stub: code through the IRAM view, data, bss, buffers and
 * stack through the DRAM view, physically apart and below the ROM's data at
 * 0x3FCCAE00 (see chipfacts.h). The link fails when a part does not fit. */
ENTRY(entry)
MEMORY {
    iram (rx) : ORIGIN = 0x40390000, LENGTH = 0x10000
    dram (rw) : ORIGIN = 0x3FCA0000, LENGTH = 0x20000
}
STACK_SIZE = 0x2000;
SECTIONS {
    .text : { *(.text.entry) *(.text .text.*) . = ALIGN(4); } > iram
    .data : ALIGN(4) { *(.rodata .rodata.* .srodata .srodata.*) *(.data .data.* .sdata .sdata.*) . = ALIGN(4); } > dram
    .bss (NOLOAD) : ALIGN(4) { _bss_start = .; *(.bss .bss.* .sbss .sbss.* COMMON) . = ALIGN(4); _bss_end = .; } > dram
    .stack (NOLOAD) : ALIGN(16) { . += STACK_SIZE; _stack_top = .; } > dram
    /DISCARD/ : { *(.comment) *(.note*) *(.riscv.attributes) *(.eh_frame*) }
}
ASSERT(_stack_top <= 0x3FCCAE00, "the stub's DRAM reaches into the ROM's data")
ASSERT(0x40390000 - 0x700000 + SIZEOF(.text) <= 0x3FCA0000, "the code's memory overlaps the data's")
ASSERT(SIZEOF(.text) % 4 == 0, "the IRAM view takes whole words only: the code's length must be a multiple of 4")

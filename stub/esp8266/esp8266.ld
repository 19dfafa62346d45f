/* The ESP8266 stub: code in IRAM, data, bss, buffers and stack in the DRAM
 * the SDK gives applications, below the ROM's own data at 0x3FFFC000 (see
 * chipfacts.h). The link fails when a part does not fit. */
ENTRY(entry)
MEMORY {
    iram (rx) : ORIGIN = 0x40100000, LENGTH = 0x8000
    dram (rw) : ORIGIN = 0x3FFE8000, LENGTH = 0x14000
}
STACK_SIZE = 0x1000;
SECTIONS {
    /* l32r reaches back only: literals in front of the code */
    .text : { *(.literal .literal.*) *(.text.entry) *(.text .text.*) } > iram
    .data : ALIGN(4) { *(.rodata .rodata.*) *(.data .data.*) . = ALIGN(4); } > dram
    .bss (NOLOAD) : ALIGN(4) { _bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); _bss_end = .; } > dram
    .stack (NOLOAD) : ALIGN(16) { . += STACK_SIZE; _stack_top = .; } > dram
    /DISCARD/ : { *(.comment) *(.xtensa.info) *(.xt.*) *(.note*) }
}
ASSERT(_stack_top <= 0x3FFFC000, "the stub's DRAM reaches into the ROM's data")
ASSERT(SIZEOF(.text) <= 0x8000, "the stub's code does not fit the IRAM")

/* The ESP8266 stub: code in IRAM, data, bss, buffers and stack in the DRAM
 * the SDK gives applications, below the ROM's UART download buffer at
 * 0x3FFFA000 and its data at 0x3FFFC000 (see chipfacts.h). The link fails
 * when a part does not fit. */
ENTRY(entry)
MEMORY {
    iram (rx) : ORIGIN = 0x40100000, LENGTH = 0x8000
    dram (rw) : ORIGIN = 0x3FFE8000, LENGTH = 0x12000
}
STACK_SIZE = 0xC00;
SECTIONS {
    /* l32r reaches back only: literals in front of the code */
    .text : { *(.literal .literal.*) *(.text.entry) *(.text .text.*) . = ALIGN(4); } > iram
    .data : ALIGN(4) { *(.rodata .rodata.*) *(.data .data.*) . = ALIGN(4); } > dram
    .bss (NOLOAD) : ALIGN(4) { _bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); _bss_end = .; } > dram
    .stack (NOLOAD) : ALIGN(16) { . += STACK_SIZE; _stack_top = .; } > dram
    /DISCARD/ : { *(.comment) *(.xtensa.info) *(.xt.*) *(.note*) }
}
ASSERT(_stack_top <= 0x3FFFA000, "the stub's DRAM reaches into the ROM's UART download buffer")
ASSERT(ADDR(.data) + SIZEOF(.data) <= 0x3FFFA000, "the stub's data reaches into the ROM's UART download buffer")
ASSERT(SIZEOF(.text) <= 0x8000, "the stub's code does not fit the IRAM")
ASSERT(SIZEOF(.text) % 4 == 0, "the IRAM takes whole words only: the code's length must be a multiple of 4")

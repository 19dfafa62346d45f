/* QEMU sim machine, LX106 core: code in IRAM, data in the model's DRAM. */
ENTRY(entry)
MEMORY {
    iram (rx) : ORIGIN = 0x40100000, LENGTH = 0x8000
    dram (rw) : ORIGIN = 0x3FFE8000, LENGTH = 0x14000
}
SECTIONS {
    /* l32r reaches back only: literals in front of the code */
    .text : { *(.literal .literal.*) *(.text.entry) *(.text .text.*) } > iram
    .data : { *(.rodata .rodata.*) *(.data .data.*) } > dram
    .bss (NOLOAD) : ALIGN(4) { _bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); _bss_end = .; } > dram
}

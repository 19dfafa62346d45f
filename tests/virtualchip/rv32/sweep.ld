/* The instruction sweep on QEMU's virt machine: code, data and a small
 * stack in its RAM at 0x80000000. */
ENTRY(entry)
MEMORY { ram (rwx) : ORIGIN = 0x80000000, LENGTH = 0x10000 }
SECTIONS {
    .text : { *(.text.entry) *(.text .text.*) } > ram
    .data : ALIGN(4) { *(.data .data.*) } > ram
    .stack (NOLOAD) : ALIGN(16) { . += 0x400; _stack_top = .; } > ram
}

/* Entry of the ESP8266 stub, where the ROM loader jumps after the upload.
 * First of all UART0's interrupt enables are masked: the ROM's download
 * mode receives by interrupt, and while its handler lives it takes the
 * bytes meant for us and writes its buffer at 0x3FFFA000 (chipfacts.h).
 * Then our own stack at the top of our DRAM, bss cleared, the main loop. */
#include "chipfacts.h"
    .section .text.entry, "ax"
    .global entry
    .literal_position
    .align 4
entry:
    movi a2, UART0_INT_ENA
    movi a3, 0
    s32i a3, a2, 0
    movi a2, UART0_INT_CLR
    movi a3, -1
    s32i a3, a2, 0
    movi a1, _stack_top
    movi a2, _bss_start
    movi a3, _bss_end
    movi a4, 0
1:  bgeu a2, a3, 2f
    s32i a4, a2, 0
    addi a2, a2, 4
    j 1b
2:  call0 stub_main
3:  j 3b

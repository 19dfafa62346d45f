/* Entry of the ESP32-C3 stub. First of all the ROM's UART receive
 * interrupt goes: its handler would take every byte meant for us
 * (chipfacts.h). Then our own stack at the top of our DRAM, bss cleared,
 * the main loop. */
#include "chipfacts.h"
    .section .text.entry, "ax"
    .global entry
entry:
    csrci mstatus, 8
    li t0, UART0_INT_ENA
    sw zero, 0(t0)
    li t0, UART0_INT_CLR
    li t1, -1
    sw t1, 0(t0)
    la sp, _stack_top
    la a0, _bss_start
    la a1, _bss_end
1:  bgeu a0, a1, 2f
    sw zero, 0(a0)
    addi a0, a0, 4
    j 1b
2:  call stub_main
3:  j 3b

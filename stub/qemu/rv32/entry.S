/* Entry of the RV32 QEMU test build: stack, bss, main loop. */
    .section .text.entry, "ax"
    .global entry
entry:
    la sp, _stack_top
    la a0, _bss_start
    la a1, _bss_end
1:  bgeu a0, a1, 2f
    sw zero, 0(a0)
    addi a0, a0, 4
    j 1b
2:  call qemu_main
3:  j 3b

/* Entry of the QEMU test build: stack at the top of the model's data RAM,
 * bss cleared, then the C main loop. */
    .section .text.entry, "ax"
    .global entry
    .literal_position
    .align 4
entry:
    movi a1, 0x3ffffff0
    movi a2, _bss_start
    movi a3, _bss_end
    movi a4, 0
1:  bgeu a2, a3, 2f
    s32i a4, a2, 0
    addi a2, a2, 4
    j 1b
2:  call0 qemu_main
3:  j 3b

/* Entry of the ESP8266 stub, where the ROM loader jumps after the upload:
 * our own stack at the top of our DRAM, bss cleared, then the main loop. */
    .section .text.entry, "ax"
    .global entry
    .literal_position
    .align 4
entry:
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

/* An instruction sweep for QEMU's virt machine and for the virtual board's
 * RV32 core: each group runs one instruction (or a short fixed sequence) on
 * 96 pairs of operands, the 64 pairs of 8 edge values and 32 pseudo-random
 * ones, and sends every result as 4 bytes, least significant first, to the
 * 16550 UART; before each group a word 0xA5A5_00nn with its number. The
 * test compares the two byte streams; it ends with ebreak. Registers: s0
 * random state, s1 UART, s2 pair index, s3 group number, a0/a1 operands. */
    .section .text.entry, "ax"
    .global entry
entry:
    la sp, _stack_top
    li s1, 0x10000000
    li s0, 0x2545F491
    li s3, 0
    j groups

/* t6 to the UART, four bytes. */
out_word:
    li t5, 4
1:  lbu t4, 5(s1)
    andi t4, t4, 0x20
    beqz t4, 1b
    sb t6, 0(s1)
    srli t6, t6, 8
    addi t5, t5, -1
    bnez t5, 1b
    ret

.macro OUT r
    mv t6, \r
    call out_word
.endm

/* a0, a1 for pair s2 */
operands:
    li t0, 64
    bgeu s2, t0, 2f
    la t1, edges
    srli t0, s2, 3
    slli t0, t0, 2
    add t0, t0, t1
    lw a0, 0(t0)
    andi t0, s2, 7
    slli t0, t0, 2
    add t0, t0, t1
    lw a1, 0(t0)
    ret
2:  mv t2, ra
    call next
    mv a0, t0
    call next
    mv a1, t0
    mv ra, t2
    ret
/* xorshift32 of s0, into t0 */
next:
    slli t0, s0, 13
    xor s0, s0, t0
    srli t0, s0, 17
    xor s0, s0, t0
    slli t0, s0, 5
    xor s0, s0, t0
    mv t0, s0
    ret

/* A group: its marker, then the macro `body` (on a0, a1; its results
 * sent) with `args` for every pair. */
.macro GROUP body, args:vararg
    li t6, 0xA5A50000
    or t6, t6, s3
    call out_word
    li s2, 0
10: call operands
    \body \args
    addi s2, s2, 1
    li t0, 96
    bltu s2, t0, 10b
    addi s3, s3, 1
.endm
.macro reg op
    \op a2, a0, a1
    OUT a2
.endm
.macro imm op, value
    \op a2, a0, \value
    OUT a2
.endm
/* loads of every width and offset from a word holding a0 */
.macro loads
    la t3, scratch
    sw a0, 0(t3)
    lb a2, 0(t3)
    OUT a2
    lb a2, 3(t3)
    OUT a2
    lbu a2, 1(t3)
    OUT a2
    lbu a2, 3(t3)
    OUT a2
    lh a2, 0(t3)
    OUT a2
    lh a2, 2(t3)
    OUT a2
    lhu a2, 2(t3)
    OUT a2
    lw a2, 0(t3)
    OUT a2
.endm
/* stores of each width into words holding a1 */
.macro stores
    la t3, scratch
    sw a1, 0(t3)
    sb a0, 1(t3)
    lw a2, 0(t3)
    OUT a2
    sw a1, 0(t3)
    sh a0, 2(t3)
    lw a2, 0(t3)
    OUT a2
    sw a1, 4(t3)
    sb a0, 7(t3)
    sh a0, 4(t3)
    lw a2, 4(t3)
    OUT a2
.endm
/* the six branches, a bit each for not taken */
.macro branches
    li a2, 0
    beq a0, a1, 1f
    ori a2, a2, 1
1:  bne a0, a1, 1f
    ori a2, a2, 2
1:  blt a0, a1, 1f
    ori a2, a2, 4
1:  bge a0, a1, 1f
    ori a2, a2, 8
1:  bltu a0, a1, 1f
    ori a2, a2, 16
1:  bgeu a0, a1, 1f
    ori a2, a2, 32
1:  OUT a2
.endm
/* what the jumps link, against where they link to; jalr drops bit 0 */
.macro jumps
    jal a2, 1f
1:  la t3, 1b
    sub a2, a2, t3
    OUT a2
    la t3, 2f
    addi t3, t3, 1
    jalr a2, 0(t3)
2:  la t3, 2b
    sub a2, a2, t3
    OUT a2
.endm
/* read-modify-write of mscratch, from registers and immediates */
.macro csrs_rmw
    csrw mscratch, a1
    csrrw t3, mscratch, a0
    OUT t3
    csrrs t3, mscratch, a1
    OUT t3
    csrrc t3, mscratch, a0
    OUT t3
    csrrwi t3, mscratch, 21
    OUT t3
    csrrsi t3, mscratch, 10
    OUT t3
    csrrci t3, mscratch, 3
    OUT t3
    csrr t3, mscratch
    OUT t3
.endm
/* mstatus MIE and MPIE, and mret; only those bits are compared (QEMU
 * has more modes, and so more in mstatus) */
.macro mstatus_mret
    csrsi mstatus, 8
    csrr t3, mstatus
    andi t3, t3, 0x88
    OUT t3
    csrci mstatus, 8
    csrr t3, mstatus
    andi t3, t3, 0x88
    OUT t3
    la t3, 3f
    csrw mepc, t3
    li t3, 0x1880 /* MPIE, and MPP machine mode: mret stays in it */
    csrs mstatus, t3
    mret
3:  csrr t3, mstatus
    andi t3, t3, 0x88
    OUT t3
    csrci mstatus, 8
.endm
/* the compressed operations on a0 and a1 (x10, x11) */
.macro compressed_alu
    .option push
    .option rvc
    c.mv a2, a0
    c.add a2, a1
    OUT a2
    c.mv a2, a0
    c.sub a2, a1
    OUT a2
    c.mv a2, a0
    c.xor a2, a1
    OUT a2
    c.mv a2, a0
    c.or a2, a1
    OUT a2
    c.mv a2, a0
    c.and a2, a1
    OUT a2
    c.mv a2, a0
    c.addi a2, -32
    OUT a2
    c.mv a2, a0
    c.andi a2, -17
    OUT a2
    c.mv a2, a0
    c.srli a2, 13
    OUT a2
    c.mv a2, a0
    c.srai a2, 31
    OUT a2
    c.mv a2, a0
    c.slli a2, 17
    OUT a2
    c.li a2, -7
    OUT a2
    c.lui a2, 0xfffe1
    OUT a2
    c.lui a2, 0x1f
    OUT a2
    .option pop
.endm
/* the compressed loads and stores, on the stack and through a register */
.macro compressed_memory
    .option push
    .option rvc
    c.addi16sp sp, -64
    c.swsp a0, 60(sp)
    c.swsp a1, 0(sp)
    c.lwsp a2, 60(sp)
    OUT a2
    c.addi4spn a3, sp, 60
    c.lw a2, 0(a3)
    OUT a2
    c.sw a1, 0(a3)
    c.lwsp a2, 60(sp)
    OUT a2
    c.lwsp a2, 0(sp)
    OUT a2
    c.addi16sp sp, 64
    .option pop
.endm
/* the compressed branches and jumps */
.macro compressed_jumps
    .option push
    .option rvc
    c.li a2, 0
    c.beqz a0, 1f
    c.addi a2, 1
1:  c.bnez a1, 1f
    c.addi a2, 2
1:  OUT a2
    c.jal 1f
1:  la t3, 1b
    sub a2, ra, t3
    OUT a2
    la t3, 2f
    c.jalr t3
2:  la t3, 2b
    sub a2, ra, t3
    OUT a2
    .option pop
.endm

groups:
    .option norvc
    GROUP reg, add
    GROUP reg, sub
    GROUP reg, sll
    GROUP reg, slt
    GROUP reg, sltu
    GROUP reg, xor
    GROUP reg, srl
    GROUP reg, sra
    GROUP reg, or
    GROUP reg, and
    GROUP reg, mul
    GROUP reg, mulh
    GROUP reg, mulhsu
    GROUP reg, mulhu
    GROUP reg, div
    GROUP reg, divu
    GROUP reg, rem
    GROUP reg, remu
    GROUP imm, addi, -2048
    GROUP imm, addi, 2047
    GROUP imm, slti, -1
    GROUP imm, sltiu, -1
    GROUP imm, sltiu, 1
    GROUP imm, xori, -1
    GROUP imm, ori, 0x555
    GROUP imm, andi, -16
    GROUP imm, slli, 31
    GROUP imm, srli, 31
    GROUP imm, srai, 31
    GROUP imm, srai, 7
    GROUP loads
    GROUP stores
    GROUP branches
    GROUP jumps
    GROUP csrs_rmw
    GROUP mstatus_mret
    GROUP compressed_alu
    GROUP compressed_memory
    GROUP compressed_jumps
    ebreak

    .section .data
    .balign 4
edges:
    .word 0, 1, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 2, 0xFFFFFFFE, 33
scratch:
    .word 0, 0

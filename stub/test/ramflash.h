/* A test hardware layer: RAM as NOR flash (erased bytes read 0xFF, writes
 * can only clear bits), a handful of registers that keep what is written,
 * and records of baud changes and exits. The host tests and the QEMU builds
 * use the same layer, so both run the same stub over the same "chip". */
#ifndef STUB_TEST_RAMFLASH_H
#define STUB_TEST_RAMFLASH_H

#include <stdint.h>

#include "stub/core/stub.h"

#define RAMFLASH_REGS 8

struct ramflash {
    uint8_t* mem;
    uint32_t size;
    void (*tx)(void* ctx, const uint8_t* bytes, uint32_t n);
    void* tx_ctx;
    uint32_t reg_addr[RAMFLASH_REGS], reg_value[RAMFLASH_REGS];
    uint32_t baud;
    uint32_t reboots, user_code_runs;
    uint32_t sector_erases, block_erases, chip_erases;
};

/* Erases the whole "flash" and fills in `hal` with this layer. */
void ramflash_init(struct ramflash* rf, struct stub_hal* hal);

#endif

/*
 * Backs a stub_hal with a byte array that acts as NOR flash. The caller sets mem, size and tx
 * first; ramflash_init then erases the array, clears registers and counters and points the hal's
 * callbacks here. The callbacks find their struct again through hal->ctx. Reads, writes and sector
 * or block erases check their range first and return 1 without touching memory when it does not
 * fit, otherwise 0.
 */
#include "ramflash.h"

static struct ramflash* rf_of(void* ctx) {
    return (struct ramflash*)ctx;
}

static void tx(void* ctx, const uint8_t* bytes, uint32_t n) {
    rf_of(ctx)->tx(rf_of(ctx)->tx_ctx, bytes, n);
}

/* Compares n with the space left, because addr + n could wrap past 32 bits. With size 0x400000,
   addr 0x3FFFFC and n 8 are refused, as only 4 bytes remain. */
static int inside(const struct ramflash* rf, uint32_t addr, uint32_t n) {
    return addr <= rf->size && n <= rf->size - addr;
}

static int flash_read(void* ctx, uint32_t addr, void* buf, uint32_t n) {
    struct ramflash* rf = rf_of(ctx);
    uint8_t* out = (uint8_t*)buf;
    uint32_t i;
    if (!inside(rf, addr, n))
        return 1;
    for (i = 0; i < n; ++i)
        out[i] = rf->mem[addr + i];
    return 0;
}

static int flash_write(void* ctx, uint32_t addr, const void* buf, uint32_t n) {
    struct ramflash* rf = rf_of(ctx);
    const uint8_t* in = (const uint8_t*)buf;
    uint32_t i;
    /* the word alignment real flash routines may want */
    if (!inside(rf, addr, n) || (addr & 3u) || (n & 3u) || ((uintptr_t)buf & 3u))
        return 1;
    /* Programming can only clear bits: 0xF0 written over 0x3C leaves 0x30, so a forgotten erase
       shows up as wrong data. */
    for (i = 0; i < n; ++i)
        rf->mem[addr + i] &= in[i];
    return 0;
}

static void fill(struct ramflash* rf, uint32_t addr, uint32_t n) {
    uint32_t i;
    for (i = 0; i < n; ++i)
        rf->mem[addr + i] = 0xFF;
}

static int erase_sector(void* ctx, uint32_t sector) {
    struct ramflash* rf = rf_of(ctx);
    if (!inside(rf, sector * STUB_SECTOR, STUB_SECTOR))
        return 1;
    fill(rf, sector * STUB_SECTOR, STUB_SECTOR);
    rf->sector_erases++;
    return 0;
}

static int erase_block(void* ctx, uint32_t block) {
    struct ramflash* rf = rf_of(ctx);
    if (!inside(rf, block * STUB_BLOCK64, STUB_BLOCK64))
        return 1;
    fill(rf, block * STUB_BLOCK64, STUB_BLOCK64);
    rf->block_erases++;
    return 0;
}

static int erase_chip(void* ctx) {
    struct ramflash* rf = rf_of(ctx);
    fill(rf, 0, rf->size);
    rf->chip_erases++;
    return 0;
}

static uint32_t read_reg(void* ctx, uint32_t addr) {
    struct ramflash* rf = rf_of(ctx);
    uint32_t i;
    for (i = 0; i < RAMFLASH_REGS; ++i)
        if (rf->reg_addr[i] == addr)
            return rf->reg_value[i];
    return ~addr; /* an unwritten register reads as its inverted address */
}

static void write_reg(void* ctx, uint32_t addr, uint32_t value, uint32_t mask) {
    struct ramflash* rf = rf_of(ctx);
    /* The old value is fetched before a slot is claimed, so a masked first write keeps the
       inverted address in its other bits: address 0x10, value 0x12, mask 0xFF stores 0xFFFFFF12. */
    uint32_t i, old = read_reg(ctx, addr);
    for (i = 0; i < RAMFLASH_REGS; ++i)
        if (rf->reg_addr[i] == addr || rf->reg_addr[i] == 0)
            break;
    /* With the table full, the last slot is reused and its former register is forgotten. */
    if (i == RAMFLASH_REGS)
        i = RAMFLASH_REGS - 1;
    rf->reg_addr[i] = addr;
    rf->reg_value[i] = (old & ~mask) | (value & mask);
}

static void set_baud(void* ctx, uint32_t baud, uint32_t old) {
    (void)old;
    rf_of(ctx)->baud = baud;
}

static void run_user_code(void* ctx) {
    rf_of(ctx)->user_code_runs++;
}
static void reboot(void* ctx) {
    rf_of(ctx)->reboots++;
}

void ramflash_init(struct ramflash* rf, struct stub_hal* hal) {
    uint32_t i;
    fill(rf, 0, rf->size);
    /* Address 0 marks a slot as free for write_reg. */
    for (i = 0; i < RAMFLASH_REGS; ++i)
        rf->reg_addr[i] = rf->reg_value[i] = 0;
    rf->baud = 115200;
    rf->reboots = rf->user_code_runs = 0;
    rf->sector_erases = rf->block_erases = rf->chip_erases = 0;
    hal->ctx = rf;
    hal->tx = tx;
    hal->flash_read = flash_read;
    hal->flash_write = flash_write;
    hal->flash_erase_sector = erase_sector;
    hal->flash_erase_block = erase_block;
    hal->flash_erase_chip = erase_chip;
    hal->read_reg = read_reg;
    hal->write_reg = write_reg;
    hal->delay_us = 0;
    /* The RV32 build sets this to 1 after ramflash_init, so that order matters. */
    hal->answer_after_work = 0;
    hal->block_max = 0;
    hal->set_baud = set_baud;
    hal->spi_attach = 0;
    hal->spi_set_params = 0;
    hal->run_user_code = run_user_code;
    hal->reboot = reboot;
    hal->ram_write = 0;
    hal->ram_run = 0;
}

/* Memory-mapped registers, the same on every chip the stub runs on: the
 * read_reg and write_reg hooks of struct stub_hal. */
#ifndef STUB_COMMON_MMIO_H
#define STUB_COMMON_MMIO_H

#include <stdint.h>

#define REG(addr) (*(volatile uint32_t*)(addr))

static uint32_t read_reg(void* ctx, uint32_t addr) {
    (void)ctx;
    return REG(addr);
}

/* Only the bits in mask change; a full mask writes without reading first,
 * so a register that acts on being read is not read. */
static void write_reg(void* ctx, uint32_t addr, uint32_t value, uint32_t mask) {
    (void)ctx;
    if (mask == 0xFFFFFFFFu)
        REG(addr) = value;
    else if (mask)
        REG(addr) = (REG(addr) & ~mask) | (value & mask);
}

#endif

/* The ESP8266 hardware layer: UART0 by its registers with an interrupt that
 * frames received bytes into the core's packet slots, the ROM's SPI flash
 * routines, and the register and delay services. Every address comes from
 * chipfacts.h. */
#include "chipfacts.h"
#include "stub/common/mmio.h"
#include "stub/core/stub.h"

#define ROM(type, addr) ((type)(uintptr_t)(addr))

typedef int (*spi_rw_fn)(uint32_t addr, void* buf, uint32_t n);
typedef int (*spi_erase_fn)(uint32_t index);
typedef int (*spi_param_fn)(uint32_t id, uint32_t size, uint32_t block, uint32_t sector, uint32_t page,
                            uint32_t mask);
typedef void (*void_fn)(void);
typedef void (*delay_fn)(uint32_t us);
typedef void (*isr_attach_fn)(int inum, void (*handler)(void*), void* arg);
typedef void (*isr_unmask_fn)(uint32_t mask);

static struct stub the_stub;
static uint32_t flash_size;

/* ---- wire ------------------------------------------------------------ */

static void tx(void* ctx, const uint8_t* bytes, uint32_t n) {
    (void)ctx;
    while (n--) {
        while (((REG(UART0_STATUS) >> 16) & 0xFFu) >= UART_FIFO_DEPTH - 2u)
            ;
        REG(UART0_FIFO) = *bytes++;
    }
}

/* The receive interrupt: everything in the FIFO goes to the core's slots. */
static void uart_isr(void* arg) {
    struct stub* s = (struct stub*)arg;
    uint32_t pending = REG(UART0_INT_ST);
    while (REG(UART0_STATUS) & 0xFFu) {
        uint8_t c = (uint8_t)REG(UART0_FIFO);
        stub_rx(s, &c, 1);
    }
    REG(UART0_INT_CLR) = pending;
}

static uint32_t divide(uint32_t a, uint32_t b) {
    uint32_t q = 0, r = 0;
    int i;
    for (i = 31; i >= 0; --i) {
        r = (r << 1) | ((a >> i) & 1u);
        if (r >= b) {
            r -= b;
            q |= 1u << i;
        }
    }
    return q;
}

static void set_baud(void* ctx, uint32_t baud, uint32_t old_baud) {
    uint32_t clock = (REG(UART0_CLKDIV) & UART_CLKDIV_MASK) * old_baud;
    (void)ctx;
    /* the answer must be out before the rate changes */
    while ((REG(UART0_STATUS) >> 16) & 0xFFu)
        ;
    ROM(delay_fn, ROM_ets_delay_us)(2000);
    REG(UART0_CLKDIV) = divide(clock + baud / 2u, baud) & UART_CLKDIV_MASK;
}

/* ---- flash ----------------------------------------------------------- */

static int flash_read(void* ctx, uint32_t addr, void* buf, uint32_t n) {
    (void)ctx;
    return ROM(spi_rw_fn, ROM_SPIRead)(addr, buf, n);
}

static int flash_write(void* ctx, uint32_t addr, const void* buf, uint32_t n) {
    (void)ctx;
    return ROM(spi_rw_fn, ROM_SPIWrite)(addr, (void*)(uintptr_t)buf, n);
}

static int erase_sector(void* ctx, uint32_t sector) {
    (void)ctx;
    return ROM(spi_erase_fn, ROM_SPIEraseSector)(sector);
}

/* A 64 KiB block; where the ROM's block erase fails (its arguments are
 * only probable), the block's sixteen sectors one by one. */
static int erase_block(void* ctx, uint32_t block) {
    uint32_t sector;
    (void)ctx;
    if (ROM(spi_erase_fn, ROM_SPIEraseBlock)(block) == 0)
        return 0;
    for (sector = block * (STUB_BLOCK64 / STUB_SECTOR); sector < (block + 1u) * (STUB_BLOCK64 / STUB_SECTOR);
         ++sector)
        if (ROM(spi_erase_fn, ROM_SPIEraseSector)(sector))
            return 1;
    return 0;
}

/* The whole chip by 64 KiB blocks: about 0.15 s each on common flash, a
 * tenth of the time sector by sector (46 s for 4 MiB, 3 minutes for 16). */
static int erase_chip(void* ctx) {
    uint32_t block;
    for (block = 0; block < flash_size / STUB_BLOCK64; ++block)
        if (erase_block(ctx, block))
            return 1;
    return 0;
}

/* JEDEC ID through the SPI controller's user command: 8-bit 0x9F, 24 bits back. */
static uint32_t flash_id(void) {
    uint32_t usr = REG(SPI0_USR), usr2 = REG(SPI0_USR2), id, i;
    REG(SPI0_USR1) = (24u - 1u) << 8;
    REG(SPI0_USR) = SPI_USR_COMMAND | SPI_USR_MISO;
    REG(SPI0_USR2) = (7u << 28) | 0x9Fu;
    REG(SPI0_W0) = 0;
    REG(SPI0_CMD) = SPI_CMD_USR;
    for (i = 0; i < 100000u && (REG(SPI0_CMD) & SPI_CMD_USR); ++i)
        ;
    id = REG(SPI0_W0) & 0xFFFFFFu;
    REG(SPI0_USR) = usr;
    REG(SPI0_USR2) = usr2;
    return id;
}

static int set_params(uint32_t id, uint32_t size) {
    flash_size = size;
    return ROM(spi_param_fn, ROM_SPIParamCfg)(id, size, STUB_BLOCK64, STUB_SECTOR, 0x100, 0xFFFF);
}

static int spi_set_params(void* ctx, const uint32_t p[6]) {
    (void)ctx;
    return set_params(p[0], p[1]);
}

static int spi_attach(void* ctx, uint32_t pins) {
    (void)ctx;
    (void)pins; /* the ESP8266's flash has fixed pins */
    ROM(void_fn, ROM_spi_flash_attach)();
    return 0;
}

/* ---- registers, time, leaving ---------------------------------------- */

static void delay_us(void* ctx, uint32_t us) {
    (void)ctx;
    ROM(delay_fn, ROM_ets_delay_us)(us);
}

/* A software reset, not a jump to the reset vector (which leaves the reset
 * cause and boot mode as they were and so lands in the loader again). Where
 * the strapping keeps the loader even so, the host's RTS reset or the user's
 * RESET button starts the firmware. */
static void restart(void* ctx) {
    (void)ctx;
    while ((REG(UART0_STATUS) >> 16) & 0xFFu)
        ;
    ROM(delay_fn, ROM_ets_delay_us)(2000);
    ROM(void_fn, ROM_software_reset)();
}

static const struct stub_hal hal = {
    .tx = tx,
    .flash_read = flash_read,
    .flash_write = flash_write,
    .flash_erase_sector = erase_sector,
    .flash_erase_block = erase_block,
    .flash_erase_chip = erase_chip,
    .read_reg = read_reg,
    .write_reg = write_reg,
    .delay_us = delay_us,
    .set_baud = set_baud,
    .spi_attach = spi_attach,
    .spi_set_params = spi_set_params,
    .run_user_code = restart,
    .reboot = restart,
};

void stub_main(void);

void stub_main(void) {
    uint32_t id, size;
    /* the UART interrupt is masked already (entry.S); next the watchdog the
     * ROM's download loop kept quiet */
    ROM(void_fn, ROM_ets_wdt_disable)();
    ROM(void_fn, ROM_spi_flash_attach)();
    id = flash_id();
    size = 1u << ((id >> 16) & 0xFFu);
    /* capacity bytes 0x12 (256 KiB) to 0x18 (16 MiB); anything else: a default */
    if (((id >> 16) & 0xFFu) < 0x12u || ((id >> 16) & 0xFFu) > 0x18u)
        size = FLASH_DEFAULT_SIZE;
    /* The ROM's flash description starts small; without this its routines
     * refuse addresses past that size. */
    set_params(id, size);

    REG(UART0_INT_CLR) = 0x1FFu;
    /* interrupt at 64 bytes in the FIFO, or after a pause of 2 byte times */
    REG(UART0_CONF1) = (REG(UART0_CONF1) & ~(0x7Fu | (0x7Fu << 24))) | 64u | (2u << 24) | (1u << 31);
    stub_start(&the_stub, &hal, size, 115200);
    ROM(isr_attach_fn, ROM_ets_isr_attach)(ESP8266_UART_INUM, uart_isr, &the_stub);
    REG(UART0_INT_ENA) = UART_INT_RXFIFO_FULL | UART_INT_RXFIFO_TOUT | UART_INT_RXFIFO_OVF;
    ROM(isr_unmask_fn, ROM_ets_isr_unmask)(1u << ESP8266_UART_INUM);
    ROM(void_fn, ROM_ets_intr_unlock)();
    for (;;)
        stub_poll(&the_stub);
}

/* The ESP32-C3 hardware layer: UART0 by its registers (polled: see
 * chipfacts.h), the ROM's esp_rom_spiflash routines, registers and delays.
 * Every address comes from chipfacts.h. */
#include "chipfacts.h"
#include "stub/common/mmio.h"
#include "stub/core/stub.h"

/* Binds the portable core to the chip: the hal table hands the core these static functions, and
   stub_main feeds it received bytes and polls it from a single loop. Nothing here empties the
   receive FIFO while stub_poll works, so answer_after_work is 1 and the host stays silent until
   the answer. ROM routines are reached by casting fixed addresses to function pointers. */
#define ROM(type, addr) ((type)(uintptr_t)(addr))

typedef int (*spi_rw_fn)(uint32_t addr, void* buf, int32_t n);
typedef int (*spi_index_fn)(uint32_t index);
typedef int (*spi_void_fn)(void);
typedef int (*spi_param_fn)(uint32_t id, uint32_t size, uint32_t block, uint32_t sector, uint32_t page,
                            uint32_t mask);
typedef void (*spi_attach_fn)(uint32_t pins, int legacy);
typedef void (*delay_fn)(uint32_t us);
typedef void (*void_fn)(void);

/* Static because its two packet slots alone take over 32 KiB, too much for a stack. */
static struct stub the_stub;
static uint32_t flash_size = FLASH_DEFAULT_SIZE;

static void tx(void* ctx, const uint8_t* bytes, uint32_t n) {
    (void)ctx;
    while (n--) {
        /* Waits while 126 or more of the 128 FIFO bytes are queued, so no byte is written into a
           full FIFO. */
        while (((REG(UART0_STATUS) >> 16) & 0x3FFu) >= UART_FIFO_DEPTH - 2u)
            ;
        REG(UART0_FIFO) = *bytes++;
    }
}

static void drain_tx(void) {
    while ((REG(UART0_STATUS) >> 16) & 0x3FFu)
        ;
    /* An empty FIFO can still leave the last byte shifting out; at 115200 baud that takes about 87
       us, well inside this pause. */
    ROM(delay_fn, ROM_ets_delay_us)(2000);
}

/* divisor in sixteenths: integer part [11:0], fraction [23:20] */
static uint32_t sixteenths(uint32_t clkdiv) {
    return ((clkdiv & 0xFFFu) << 4) | ((clkdiv >> 20) & 0xFu);
}

static void set_baud(void* ctx, uint32_t baud, uint32_t old_baud) {
    /* the divisor in sixteenths times the rate is the clock times 16 (640 M
     * at 40 MHz): it fits 32 bits for any clock below 268 MHz */
    uint32_t clock16 = sixteenths(REG(UART0_CLKDIV)) * old_baud;
    /* Adding half of baud rounds to nearest: divisor 347 3/16 is 5555, and going from 115200 to
       921600 gives 694, written back as 43 and 6/16. */
    uint32_t v = (clock16 + baud / 2u) / baud;
    (void)ctx;
    /* The answer must leave at the old rate, so the divisor changes only after this. */
    drain_tx();
    REG(UART0_CLKDIV) =
        (REG(UART0_CLKDIV) & ~(0xFFFu | (0xFu << 20))) | ((v >> 4) & 0xFFFu) | ((v & 0xFu) << 20);
    REG(UART0_ID) |= 1u << 31; /* sync the change if the registers do not on their own */
}

static int flash_read(void* ctx, uint32_t addr, void* buf, uint32_t n) {
    (void)ctx;
    return ROM(spi_rw_fn, ROM_spiflash_read)(addr, buf, (int32_t)n);
}

static int flash_write(void* ctx, uint32_t addr, const void* buf, uint32_t n) {
    (void)ctx;
    return ROM(spi_rw_fn, ROM_spiflash_write)(addr, (void*)(uintptr_t)buf, (int32_t)n);
}

static int erase_sector(void* ctx, uint32_t sector) {
    (void)ctx;
    return ROM(spi_index_fn, ROM_spiflash_erase_sector)(sector);
}

static int erase_block(void* ctx, uint32_t block) {
    (void)ctx;
    return ROM(spi_index_fn, ROM_spiflash_erase_block)(block);
}

static int erase_chip(void* ctx) {
    (void)ctx;
    return ROM(spi_void_fn, ROM_spiflash_erase_chip)();
}

static int set_params(uint32_t id, uint32_t size) {
    flash_size = size;
    return ROM(spi_param_fn, ROM_spiflash_config_param)(id, size, STUB_BLOCK64, STUB_SECTOR, 0x100, 0xFFFF);
}

static int spi_set_params(void* ctx, const uint32_t p[6]) {
    (void)ctx;
    /* Only the id and the chip size are taken from the host; block, sector and page sizes are
       fixed in set_params. */
    return set_params(p[0], p[1]);
}

static int spi_attach(void* ctx, uint32_t pins) {
    (void)ctx;
    ROM(spi_attach_fn, ROM_spiflash_attach)(pins, 0);
    /* The attach call returns nothing, so the unlock result alone becomes the status. */
    return ROM(spi_void_fn, ROM_spiflash_unlock)();
}

static void delay_us(void* ctx, uint32_t us) {
    (void)ctx;
    ROM(delay_fn, ROM_ets_delay_us)(us);
}

static void restart(void* ctx) {
    (void)ctx;
    /* Lets the last answer reach the host before the reset cuts the UART off. */
    drain_tx();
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
    .answer_after_work = 1,
};

/* Each behind its key, locked again afterwards. */
static void watchdogs_off(void) {
    REG(RTC_WDT_WPROTECT) = WDT_WKEY;
    REG(RTC_WDT_CONFIG0) = 0;
    REG(RTC_WDT_WPROTECT) = 0;
    REG(TIMG0_WDT_WPROTECT) = WDT_WKEY;
    /* Writing only the update bit clears the enable and flash-boot bits and applies that change. */
    REG(TIMG0_WDT_CONFIG0) = MWDT_CONF_UPDATE_EN;
    REG(TIMG0_WDT_WPROTECT) = 0;
    REG(TIMG1_WDT_WPROTECT) = WDT_WKEY;
    REG(TIMG1_WDT_CONFIG0) = MWDT_CONF_UPDATE_EN;
    REG(TIMG1_WDT_WPROTECT) = 0;
    REG(RTC_SWD_WPROTECT) = SWD_WKEY;
    REG(RTC_SWD_CONF) |= SWD_AUTO_FEED_EN;
    REG(RTC_SWD_WPROTECT) = 0;
}

void stub_main(void);

void stub_main(void) {
    watchdogs_off();
    ROM(spi_attach_fn, ROM_spiflash_attach)(0, 0);
    ROM(spi_void_fn, ROM_spiflash_unlock)();
    /* Must precede stub_start, which takes flash_size as its first range limit. */
    set_params(0, FLASH_DEFAULT_SIZE);
    stub_start(&the_stub, &hal, flash_size, 115200);
    for (;;) {
        while (REG(UART0_STATUS) & 0x3FFu) {
            uint8_t c = (uint8_t)REG(UART0_FIFO);
            stub_rx(&the_stub, &c, 1);
        }
        stub_poll(&the_stub);
    }
}

/* QEMU test build for the LX106 core (the ESP8266's): our stub's core over
 * the RAM flash test layer, with semihosting as the wire. QEMU's "sim"
 * machine has no ESP peripherals; this proves the core as machine code. */
#include "semihost.h"
#include "stub/core/stub.h"
#include "stub/test/ramflash.h"

#define FLASH_BASE 0x60000000u /* the sim machine's system RAM */
#define FLASH_SIZE (4u << 20)

static void wire_out(void* ctx, const uint8_t* bytes, uint32_t n) {
    (void)ctx;
    while (n > 0) {
        int done = simcall(SYS_WRITE, 1, (int)bytes, (int)n);
        if (done <= 0)
            simcall(SYS_EXIT, 3, 0, 0);
        bytes += done;
        n -= (uint32_t)done;
    }
}

static struct stub the_stub;
static struct ramflash flash;
static struct stub_hal hal;
static uint8_t rx[512];

void qemu_main(void);

void qemu_main(void) {
    flash.mem = (uint8_t*)FLASH_BASE;
    flash.size = FLASH_SIZE;
    flash.tx = wire_out;
    ramflash_init(&flash, &hal);
    stub_start(&the_stub, &hal, FLASH_SIZE, 115200);
    for (;;) {
        /* The wire's "interrupt": whatever has arrived goes into the slots. */
        int n = simcall(SYS_READ, 0, (int)rx, (int)sizeof rx);
        if (n <= 0)
            simcall(SYS_EXIT, 0, 0, 0); /* the host closed the line */
        stub_rx(&the_stub, rx, (uint32_t)n);
        stub_poll(&the_stub);
    }
}

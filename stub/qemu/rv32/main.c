/* QEMU test build for RV32IMC (the ESP32-C3's core) on the "virt" machine:
 * our stub's core over the RAM flash test layer, with the machine's 16550
 * UART as the wire, polled like the C3 layer, answering each block after its
 * flash work. QEMU has no ESP32-C3; this proves the core as machine code. */
#include "stub/core/stub.h"
#include "stub/test/ramflash.h"

#define UART 0x10000000u
#define UART_RBR (*(volatile uint8_t*)(UART + 0))
#define UART_THR (*(volatile uint8_t*)(UART + 0))
#define UART_LSR (*(volatile uint8_t*)(UART + 5))
#define LSR_DATA_READY 0x01u
#define LSR_THR_EMPTY 0x20u
#define FLASH_BASE 0x80400000u /* the virt machine's RAM, past our image */
#define FLASH_SIZE (4u << 20)

static void wire_out(void* ctx, const uint8_t* bytes, uint32_t n) {
    (void)ctx;
    while (n--) {
        while (!(UART_LSR & LSR_THR_EMPTY))
            ;
        UART_THR = *bytes++;
    }
}

static struct stub the_stub;
static struct ramflash flash;
static struct stub_hal hal;

void qemu_main(void);

void qemu_main(void) {
    flash.mem = (uint8_t*)FLASH_BASE;
    flash.size = FLASH_SIZE;
    flash.tx = wire_out;
    ramflash_init(&flash, &hal);
    hal.answer_after_work = 1;
    stub_start(&the_stub, &hal, FLASH_SIZE, 115200);
    for (;;) {
        while (UART_LSR & LSR_DATA_READY) {
            uint8_t c = UART_RBR;
            stub_rx(&the_stub, &c, 1);
        }
        stub_poll(&the_stub);
    }
}

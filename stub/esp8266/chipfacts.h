/* Every ESP8266 fact the stub's hardware layer relies on, with how sure it
 * is. "confirmed": stated in the chip vendor's SDK files; "probable": implied
 * by a sister chip's files or by two sources that agree; "unconfirmed": to be
 * checked on a real board (stub/HARDWARE.md says how). Nothing else in the
 * layer hard-codes an address. */
#ifndef STUB_ESP8266_CHIPFACTS_H
#define STUB_ESP8266_CHIPFACTS_H

#ifndef __ASSEMBLER__
#include <stdint.h>
#endif

/* ---- memory map ---------------------------------------------------------
 * IRAM 0x40100000-0x40107FFF, 32 KiB, free while the ROM loader runs:
 *   confirmed (SDK application linker script). Code and literals go here;
 *   IRAM takes 32-bit accesses only (unconfirmed), so no data lives there.
 * DRAM 0x3FFE8000-0x3FFFBFFF, 80 KiB, what the SDK gives applications:
 *   confirmed (SDK eagle.app.v6.ld). Data, bss, buffers and our stack.
 * 0x3FFFA000-0x3FFFBFFF: the ROM's UART download buffer, live while the
 *   segments arrive and until the UART interrupt is masked: probable (a
 *   public decompilation of the ROM). So nothing of ours lies there: the
 *   stub's memory ends at 0x3FFFA000 (a link-time assertion).
 * 0x3FFFC000 and up: the ROM's own data (flash description, UART state):
 *   confirmed (SDK eagle.rom.addr.v6.ld data symbols). */
#define ESP8266_IRAM_START 0x40100000u
#define ESP8266_IRAM_SIZE 0x8000u
#define ESP8266_DRAM_START 0x3FFE8000u
#define ESP8266_ROM_RX_BUFFER 0x3FFFA000u
#define ESP8266_DRAM_END 0x3FFFC000u

/* ---- UART0 (registers confirmed, NONOS SDK uart_register.h) ---------- */
#define UART0_FIFO 0x60000000u
#define UART0_INT_RAW 0x60000004u
#define UART0_INT_ST 0x60000008u
#define UART0_INT_ENA 0x6000000Cu
#define UART0_INT_CLR 0x60000010u
#define UART0_CLKDIV 0x60000014u /* divisor [19:0], no fraction: confirmed */
#define UART0_STATUS 0x6000001Cu /* RX count [7:0], TX count [23:16]: confirmed */
#define UART0_CONF1 0x60000024u  /* RX full threshold [6:0], RX timeout [30:24] + enable bit 31: confirmed */
#define UART_INT_RXFIFO_FULL (1u << 0)
#define UART_INT_RXFIFO_OVF (1u << 4)
#define UART_INT_RXFIFO_TOUT (1u << 8)
#define UART_CLKDIV_MASK 0xFFFFFu
/* FIFO depth 128 bytes: unconfirmed (the count fields are 8 bits wide). */
#define UART_FIFO_DEPTH 128u
/* The UART interrupt is CPU interrupt 5: confirmed (ets_sys.h). The ROM's
 * download mode receives through it with its own handler (probable), so the
 * stub's first instructions mask UART0's interrupt enables (entry.S). */
#define ESP8266_UART_INUM 5
/* The UART clock while the ROM loader runs is unconfirmed (80 MHz by the
 * SDK, but the ROM may run from the 26 MHz crystal). The layer therefore
 * works out a new divisor from the running one and the rate the host says
 * it uses: divisor_new = divisor_old * old_baud / new_baud. */

/* ---- SPI flash controller, for the JEDEC ID (confirmed; the link reads
 * the ID through the same registers) ----------------------------------- */
#define SPI0_CMD 0x60000200u
#define SPI0_USR 0x6000021Cu
#define SPI0_USR1 0x60000220u
#define SPI0_USR2 0x60000224u
#define SPI0_W0 0x60000240u
#define SPI_CMD_USR (1u << 18)
#define SPI_USR_COMMAND (1u << 31)
#define SPI_USR_MISO (1u << 28)

/* ---- ROM functions (addresses confirmed, NONOS SDK eagle.rom.addr.v6.ld) */
/* SPIRead(flash address, destination, length) -> 0 on success: confirmed. */
#define ROM_SPIRead 0x40004b1cu
/* SPIWrite(flash address, source, length) -> 0: confirmed; that address and
 * length must be multiples of 4 is unconfirmed, so the core sends only
 * word-aligned pieces from a word-aligned buffer. */
#define ROM_SPIWrite 0x40004a4cu
/* SPIEraseSector(sector number) -> 0: confirmed. */
#define ROM_SPIEraseSector 0x40004a00u
/* SPIEraseBlock(64 KiB block number) -> 0: address confirmed (eagle.rom.addr.v6.ld),
 * arguments probable (the ESP32 and S2 ROMs' function of the same name is the
 * vendor's erase_block(block number)). Used for aligned 64 KiB blocks and the
 * chip erase, with sector erases where a block erase fails. */
#define ROM_SPIEraseBlock 0x400049b4u
/* SPIParamCfg(id, chip size, block size, sector size, page size, status
 * mask) -> 0: probable (same list in the C3 header and an ESP32 bootloader). */
#define ROM_SPIParamCfg 0x40004c2cu
/* spi_flash_attach(void): address confirmed, no arguments per one
 * third-party declaration: unconfirmed. Called once at start so the
 * flash answers even when the host never asked the ROM to attach it. */
#define ROM_spi_flash_attach 0x40004644u
/* ets_delay_us(microseconds): confirmed. */
#define ROM_ets_delay_us 0x40002eccu
/* ets_isr_attach(number, handler, argument), ets_isr_unmask(1 << number),
 * ets_intr_unlock(void): confirmed. */
#define ROM_ets_isr_attach 0x40000f88u
#define ROM_ets_isr_unmask 0x40000fa8u
#define ROM_ets_intr_lock 0x40000f74u
#define ROM_ets_intr_unlock 0x40000f80u
/* ets_wdt_disable(void): address confirmed (eagle.rom.addr.v6.ld), no
 * arguments probable (a third-party write-up). Whether the ROM leaves its
 * watchdog running in download mode is unconfirmed; the stub turns it off
 * first thing, so a long erase cannot reset the chip. */
#define ROM_ets_wdt_disable 0x400030f0u
/* software_reset(void), never returns: address confirmed (eagle.rom.addr.v6.ld),
 * no arguments probable (the sister chips' headers). The boot mode latched
 * at the last hardware reset stays (probable), so it may come back in the
 * loader: the host ends a job with an RTS reset where the port has the lines,
 * and tells the user to press RESET where it has not. Jumping to the reset
 * vector 0x40000080 does not restart the chip at all (the latched boot mode
 * and the reset cause stay). */
#define ROM_software_reset 0x4000264cu

/* ---- flash geometry -------------------------------------------------- */
/* 4 KiB sectors in 64 KiB blocks, 256-byte pages: confirmed (SDK). */
#define FLASH_DEFAULT_SIZE (4u << 20) /* when the JEDEC capacity byte is unusable */

#endif

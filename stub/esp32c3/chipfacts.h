/* Every ESP32-C3 fact the stub's hardware layer relies on, with how sure it
 * is ("confirmed": in the vendor's esp-idf files; "probable": implied by
 * them; "unconfirmed": to be checked on a board, see stub/HARDWARE.md). */
#ifndef STUB_ESP32C3_CHIPFACTS_H
#define STUB_ESP32C3_CHIPFACTS_H

#ifndef __ASSEMBLER__
#include <stdint.h>
#endif

/* ---- memory map (soc.h, bootloader linker appendix) -------------------
 * Internal SRAM is seen twice: DRAM 0x3FC80000-0x3FCDFFFF and IRAM
 * 0x40380000-0x403DFFFF, the same memory (IRAM - 0x700000 = DRAM):
 * confirmed. The ROM's data and bss are 0x3FCCAE00-0x3FCDC70F and its stack
 * 0x3FCDC710-0x3FCDE70F: confirmed (bootloader linker appendix); the rest
 * up to 0x3FCDFFFF holds ROM data pointers (inferred). The download mode's
 * receive buffers are among the ROM's data and bss (bootloader linker
 * appendix, esp-idf components/bootloader/subproject/main/ld/esp32c3/
 * bootloader.ld: 0x3FCCAE00-0x3FCDC70F): confirmed, so all of SRAM below
 * 0x3FCCAE00 is free for us. The stub stays below it: code through the IRAM
 * view at 0x40390000 (= DRAM 0x3FC90000), data, buffers and stack through
 * the DRAM view at 0x3FCA0000, physically apart. The IRAM view takes whole
 * words only, so the code's length is padded to a multiple of 4. */
#define C3_IRAM_TEXT 0x40390000u
#define C3_DRAM_DATA 0x3FCA0000u
#define C3_ROM_DATA_START 0x3FCCAE00u

/* ---- UART0 (uart_reg.h, confirmed) ------------------------------------ */
#define UART0_FIFO 0x60000000u
#define UART0_INT_ENA 0x6000000Cu
#define UART0_INT_CLR 0x60000010u
#define UART0_CLKDIV 0x60000014u /* integer [11:0], sixteenths [23:20] */
#define UART0_STATUS 0x6000001Cu /* RX count [9:0], TX count [25:16] */
#define UART0_CLK_CONF 0x60000078u
#define UART0_ID 0x60000080u /* UPDATE bit 31 syncs a change when HIGH_SPEED is 0 */
#define UART_FIFO_DEPTH 128u /* confirmed (MEM_CONF default: one 128-byte block each way) */
/* The UART clock the ROM runs on is the 40 MHz crystal (SCLK_SEL reset
 * value 3 and UART_CLK_FREQ_ROM): confirmed. The pre-divider SCLK_DIV_NUM
 * the ROM leaves is unconfirmed, so a baud change keeps CLK_CONF as it is
 * and scales the running divisor by old rate / new rate. */

/* ---- ROM functions (esp32c3.rom.ld addresses, esp_rom_spiflash.h) ----- */
/* esp_rom_spiflash_read/write(address (multiple of 4), words, length (multiple of 4)) -> 0: confirmed */
#define ROM_spiflash_read 0x40000130u
#define ROM_spiflash_write 0x4000012cu
/* erase_sector(sector), erase_block(64 KiB block), erase_chip(): confirmed */
#define ROM_spiflash_erase_sector 0x40000128u
#define ROM_spiflash_erase_block 0x40000124u
#define ROM_spiflash_erase_chip 0x40000120u
/* config_param(id, size, block, sector, page, status mask) -> 0: confirmed */
#define ROM_spiflash_config_param 0x40000134u
/* attach(pin configuration, legacy flag false): confirmed */
#define ROM_spiflash_attach 0x40000164u
/* unlock(void) -> 0: probable (the ROM's function table types it so) */
#define ROM_spiflash_unlock 0x40000140u
/* ets_delay_us(us): confirmed; right only while the ROM's tick record
 * matches the CPU clock, which it does while the ROM's clocks run. */
#define ROM_ets_delay_us 0x40000050u
/* software_reset(void), never returns: confirmed (esp32c3/rom/rtc.h,
 * reset cause 3). It keeps the boot strapping latched at the last hardware
 * reset (probable: the reference manual as quoted on the vendor's forum),
 * so after a download it probably comes back in the loader: the host ends
 * a job with an RTS reset where the port has the lines. */
#define ROM_software_reset 0x40000090u

/* The ROM's download mode receives UART0 by interrupt (CPU interrupt 5,
 * probable: the ROM's interrupt number in soc.h and the ESP8266's sister
 * loader); its handler drains the FIFO into the ROM's buffer, so a stub that
 * polls sees nothing unless it masks that first: entry.S clears UART0's
 * interrupt enables and mstatus.MIE before anything else. The layer then
 * receives by polling and answers each data block after its flash work (the
 * host sends nothing meanwhile). A board check: READ_REG 0x6000000C from the
 * ROM before the upload; non-zero means the ROM receives by interrupt. */

/* ---- watchdogs (esp-idf soc/esp32c3/register/soc/rtc_cntl_reg.h and
 * timer_group_reg.h, keys from hal/rwdt_ll.h: confirmed) ---------------
 * The RTC watchdog and the timer groups' watchdogs run with their flash-boot
 * protection on at reset, and the super watchdog is enabled at reset;
 * whether the ROM's download loop feeds them is unconfirmed. The stub turns
 * the first ones off and sets the super watchdog to feed itself, each
 * behind its write-protect key, so a long erase cannot reset the chip. */
#define RTC_WDT_CONFIG0 0x60008090u /* EN 31, FLASHBOOT_MOD_EN 12 */
#define RTC_WDT_WPROTECT 0x600080A8u
#define RTC_SWD_CONF 0x600080ACu /* SWD_AUTO_FEED_EN 31 */
#define RTC_SWD_WPROTECT 0x600080B0u
#define TIMG0_WDT_CONFIG0 0x6001F048u /* EN 31, CONF_UPDATE_EN 22, FLASHBOOT_MOD_EN 14 */
#define TIMG0_WDT_WPROTECT 0x6001F064u
#define TIMG1_WDT_CONFIG0 0x60020048u
#define TIMG1_WDT_WPROTECT 0x60020064u
#define WDT_WKEY 0x50D83AA1u
#define SWD_WKEY 0x8F1D312Au
#define SWD_AUTO_FEED_EN (1u << 31)
#define MWDT_CONF_UPDATE_EN (1u << 22)

#define FLASH_DEFAULT_SIZE (4u << 20) /* the ROM's own description is not read */

#endif

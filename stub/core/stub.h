/* The flasher stub's portable core: SLIP framing, the command dispatch with
 * two status bytes, compressed and plain flash writes, digests, erases and
 * read-back. Everything chip-specific goes through struct stub_hal, which a
 * hardware layer (host, esp8266, qemu test layer) fills in.
 *
 * Receiving is split the way an interrupt handler and a main loop share it:
 * stub_rx() only frames bytes into one of STUB_SLOTS packet slots (call it
 * from the UART interrupt, or wherever bytes arrive), stub_poll() handles the
 * complete packets (call it from the main loop). A data block is answered as
 * soon as it is checked, and its flash work (inflate, erase ahead, write)
 * runs while the next block already arrives in the other slot; a flash
 * failure is reported in the next answer or at the end of the write. */
#ifndef STUB_CORE_H
#define STUB_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "inflate.h"
#include "md5.h"

#define STUB_BLOCK_MAX 0x4000u /* largest flash data block */
#define STUB_PACKET_MAX (8u + 16u + STUB_BLOCK_MAX + 8u)
#define STUB_SLOTS 2u /* packets held at once: one in work, one arriving */
#define STUB_SECTOR 0x1000u
#define STUB_BLOCK64 0x10000u
#define STUB_READ_PACKET_MAX 0x4000u
/* Staging for flash reads and writes; a chip short of RAM takes less. */
#ifndef STUB_IO_BYTES
#define STUB_IO_BYTES STUB_SECTOR
#endif

/* Status codes of the second status byte on a failure. */
enum stub_error {
    STUB_ERR_INVALID_COMMAND = 0x05, /* the host relies on this value for "unknown command" */
    STUB_ERR_LENGTH = 0xC0,
    STUB_ERR_CHECKSUM = 0xC1,
    STUB_ERR_BLOCK_SIZE = 0xC2,
    STUB_ERR_ARGUMENT = 0xC3, /* bad argument or sequence number */
    STUB_ERR_RANGE = 0xC4,
    STUB_ERR_FLASH = 0xC5, /* the flash chip reported a failure */
    STUB_ERR_NOT_WRITING = 0xC6,
    STUB_ERR_INFLATE = 0xC7,
    STUB_ERR_NOT_ENOUGH = 0xC8,
    STUB_ERR_TOO_MUCH = 0xC9
};

/* What a hardware layer provides. Flash calls return 0 on success. */
struct stub_hal {
    void* ctx;
    /* raw bytes to the host (already SLIP-framed by the core) */
    void (*tx)(void* ctx, const uint8_t* bytes, uint32_t n);
    /* Flash access; write gets a 4-aligned address, length and buffer. */
    int (*flash_read)(void* ctx, uint32_t addr, void* buf, uint32_t n);
    int (*flash_write)(void* ctx, uint32_t addr, const void* buf, uint32_t n);
    int (*flash_erase_sector)(void* ctx, uint32_t sector);
    int (*flash_erase_block)(void* ctx, uint32_t block64); /* may be 0: sectors are used */
    int (*flash_erase_chip)(void* ctx);
    /* registers */
    uint32_t (*read_reg)(void* ctx, uint32_t addr);
    void (*write_reg)(void* ctx, uint32_t addr, uint32_t value, uint32_t mask);
    void (*delay_us)(void* ctx, uint32_t us);
    /* Called once the answer to the baud change is out. */
    void (*set_baud)(void* ctx, uint32_t baud, uint32_t old_baud);
    int (*spi_attach)(void* ctx, uint32_t pins);
    int (*spi_set_params)(void* ctx, const uint32_t params[6]);
    /* Leaves the stub: 0 if not offered (then ESP_RUN_USER_CODE is unknown). */
    void (*run_user_code)(void* ctx);
    /* Restarts the chip into its application (end command with word 0). */
    void (*reboot)(void* ctx);
    /* 0: bytes are received in the background (an interrupt) while flash
     * work runs, so a data block is answered before its work. 1: receiving
     * stops during flash work, so a block is answered after it (the host
     * then sends nothing while the stub is busy). */
    uint8_t answer_after_work;
    /* Largest flash data block the wire allows (0: STUB_BLOCK_MAX); a chip
     * reached through its own USB port takes smaller ones. */
    uint32_t block_max;
    /* RAM download while the stub runs: range check and copy; may be 0. */
    int (*ram_write)(void* ctx, uint32_t addr, const uint8_t* bytes, uint32_t n);
    void (*ram_run)(void* ctx, uint32_t entry);
};

struct stub_slot {
    volatile uint32_t len;
    volatile uint8_t ready;
    uint8_t pad[3];
    /* Room in front of the packet for the compressed bytes the inflater
     * left over from the previous block, so its input stays contiguous. */
    uint8_t carry_room[INFLATE_MAX_CARRY];
    uint8_t data[STUB_PACKET_MAX];
};

struct stub_write {
    uint8_t active, compressed, stream_done, error;
    uint32_t offset, size, blocks, block_size;
    uint32_t next_seq;
    uint32_t written;   /* bytes put into flash */
    uint32_t erased_to; /* flash address up to which the write's range is erased */
    uint32_t carry_len;
    uint8_t carry[INFLATE_MAX_CARRY];
};

struct stub_read {
    volatile uint8_t active;
    volatile uint8_t ack_pending; /* set by the receive side */
    volatile uint32_t ack_total;
    uint32_t offset, length, packet, in_flight;
    uint32_t window; /* bytes that may be sent ahead of the last acknowledgement */
    uint32_t sent, acked;
    struct md5_state md5;
};

struct stub_ram {
    uint8_t active;
    uint32_t addr, size, blocks, block_size, next_seq;
};

struct stub {
    const struct stub_hal* hal;
    uint32_t flash_size;
    uint32_t baud;
    /* receive side (interrupt) */
    uint32_t rx_slot; /* slot being filled */
    uint32_t rx_len;
    uint8_t rx_escape, rx_dropping, rx_overrun;
    uint8_t rx_head[4]; /* a frame's first bytes, also when no slot is free */
    /* main loop side */
    uint32_t work_slot; /* next slot to handle */
    struct stub_write write;
    struct stub_read read;
    struct stub_ram ram;
    struct stub_slot slots[STUB_SLOTS];
    struct inflate_state inflate;
    uint32_t io[STUB_IO_BYTES / 4]; /* word-aligned staging for flash reads and writes */
};

/* Sets the core up and sends the greeting "OHAI". `flash_size` bounds every
 * flash range until the host sets its own with ESP_SPI_SET_PARAMS. */
void stub_start(struct stub* s, const struct stub_hal* hal, uint32_t flash_size, uint32_t baud);

/* Receive side: frames bytes into packet slots. Never blocks, never sends. */
void stub_rx(struct stub* s, const uint8_t* bytes, uint32_t n);

/* Main-loop side: handles every complete packet. Returns nonzero when it did
 * something. */
int stub_poll(struct stub* s);

#endif

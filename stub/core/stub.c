/*
 * Serves SLIP-framed requests from a host: writing, erasing, hashing and reading back flash,
 * loading RAM and accessing registers. stub_start must run first; then stub_rx unescapes incoming
 * bytes into packet slots, and stub_poll works the full slots off in arrival order through handle,
 * which dispatches by opcode. Writes to flash and RAM are begin, data, end sequences whose
 * progress lives in s->write and s->ram, so data without a begin is refused. While a read-back
 * runs, four-byte frames are acknowledgements instead of requests. The flash paths share the
 * scratch buffer s->io, whose content lasts only until the next transfer.
 */
#include "stub.h"

enum {
    OP_FLASH_BEGIN = 0x02,
    OP_FLASH_DATA = 0x03,
    OP_FLASH_END = 0x04,
    OP_MEM_BEGIN = 0x05,
    OP_MEM_END = 0x06,
    OP_MEM_DATA = 0x07,
    OP_SYNC = 0x08,
    OP_WRITE_REG = 0x09,
    OP_READ_REG = 0x0A,
    OP_SPI_SET_PARAMS = 0x0B,
    OP_SPI_ATTACH = 0x0D,
    OP_CHANGE_BAUDRATE = 0x0F,
    OP_FLASH_DEFL_BEGIN = 0x10,
    OP_FLASH_DEFL_DATA = 0x11,
    OP_FLASH_DEFL_END = 0x12,
    OP_SPI_FLASH_MD5 = 0x13,
    OP_ERASE_FLASH = 0xD0,
    OP_ERASE_REGION = 0xD1,
    OP_READ_FLASH = 0xD2,
    OP_RUN_USER_CODE = 0xD3
};

#define SLIP_END 0xC0
#define SLIP_ESC 0xDB
#define SLIP_ESC_END 0xDC
#define SLIP_ESC_ESC 0xDD
/* Request layout: byte 0 is 0, byte 1 the opcode, bytes 2 and 3 the body length, bytes 4 to 7 a
   checksum that only the data commands look at. Answers use the same eight bytes, with 1 in byte 0
   and a result value in the last word. */
#define HEADER 8u
#define BLOCK_HEADER 16u
#define MAX_BAUD 5000000u
#define RAM_BLOCK_MAX 0x1800u

static const uint8_t sync_head[4] = {0x07, 0x07, 0x12, 0x20};

static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static void copy(void* to, const void* from, uint32_t n) {
    uint8_t* d = (uint8_t*)to;
    const uint8_t* f = (const uint8_t*)from;
    while (n--)
        *d++ = *f++;
}

/* a / b rounded up (b below 2^31), by shift and subtract: the LX106 has no divider and its
 * packaged libgcc no division routines. */
static uint32_t ceil_div(uint32_t a, uint32_t b) {
    /* One quotient bit per round, highest first. r is below b after each round, so with b below
       2^31 the shift cannot overflow. For 10 / 4 the loop leaves q = 2 and r = 2, and the non-zero
       remainder makes the result 3. */
    uint32_t q = 0, r = 0;
    int i;
    if (b == 0)
        return 0;
    for (i = 31; i >= 0; --i) {
        r = (r << 1) | ((a >> i) & 1u);
        if (r >= b) {
            r -= b;
            q |= 1u << i;
        }
    }
    return q + (r != 0);
}

/* [addr, addr + n) lies in the flash */
static int in_flash(const struct stub* s, uint32_t addr, uint32_t n) {
    /* Written without addr + n, which could wrap past 2^32 and pass. A zero length is accepted
       even at addr == flash_size, so a caller that needs a real byte there must check further. */
    return addr <= s->flash_size && n <= s->flash_size - addr;
}

/* ------------------------------------------------------------ sending */

static void tx_escaped(struct stub* s, const uint8_t* p, uint32_t n) {
    uint8_t buf[64];
    uint32_t k = 0;
    while (n--) {
        uint8_t c = *p++;
        /* One input byte can become two, so the buffer is flushed unless two places are free. At k
           = 62 an escaped pair still fits exactly; at k = 63 it would not. */
        if (k > sizeof buf - 2) {
            s->hal->tx(s->hal->ctx, buf, k);
            k = 0;
        }
        if (c == SLIP_END) {
            buf[k++] = SLIP_ESC;
            buf[k++] = SLIP_ESC_END;
        } else if (c == SLIP_ESC) {
            buf[k++] = SLIP_ESC;
            buf[k++] = SLIP_ESC_ESC;
        } else {
            buf[k++] = c;
        }
    }
    if (k)
        s->hal->tx(s->hal->ctx, buf, k);
}

static void tx_end(struct stub* s) {
    static const uint8_t end = SLIP_END;
    s->hal->tx(s->hal->ctx, &end, 1);
}

static void send_frame(struct stub* s, const uint8_t* p, uint32_t n) {
    tx_end(s);
    tx_escaped(s, p, n);
    tx_end(s);
}

/* One answer: header, optional body, two status bytes. */
static void respond(struct stub* s, uint8_t opcode, uint32_t value, const uint8_t* body, uint32_t n,
                    uint8_t error) {
    uint8_t head[HEADER], status[2];
    head[0] = 0x01;
    head[1] = opcode;
    /* The length counts the body and the two status bytes: a 16-byte digest gives 18, sent as
       0x12, 0x00. The pieces are escaped one by one yet form one frame, because only the outer
       tx_end calls emit a bare END. */
    head[2] = (uint8_t)((n + 2) & 0xFF);
    head[3] = (uint8_t)((n + 2) >> 8);
    put32(head + 4, value);
    status[0] = error ? 1 : 0;
    status[1] = error;
    tx_end(s);
    tx_escaped(s, head, HEADER);
    if (n)
        tx_escaped(s, body, n);
    tx_escaped(s, status, 2);
    tx_end(s);
}

static void ok(struct stub* s, uint8_t opcode) {
    respond(s, opcode, 0, 0, 0, 0);
}
static void refuse(struct stub* s, uint8_t opcode, uint8_t error) {
    respond(s, opcode, 0, 0, 0, error);
}

/* ------------------------------------------------------------ receiving */

void stub_rx(struct stub* s, const uint8_t* bytes, uint32_t n) {
    /* The receive state lives in s between calls, so a frame may arrive in pieces of any size. A
       slot whose ready flag is set belongs to stub_poll; neither its data nor its length is
       touched here. */
    while (n--) {
        uint8_t c = *bytes++;
        struct stub_slot* slot = &s->slots[s->rx_slot];
        if (c == SLIP_END) {
            if (s->read.active && s->rx_len == 4 && !s->rx_dropping) {
                /* An acknowledgement of read-back: the newest total replaces
                 * any older one, so it needs no slot even when the host sends
                 * them faster than the main loop takes them. */
                s->read.ack_total = le32(s->rx_head);
                s->read.ack_pending = 1;
            } else if (!s->rx_dropping && s->rx_len > 0 && s->rx_len <= STUB_PACKET_MAX) {
                if (slot->ready) {
                    s->rx_overrun = 1; /* both slots full: lost; the host's time-out tells */
                } else {
                    slot->len = s->rx_len;
                    slot->ready = 1;
                    s->rx_slot = (s->rx_slot + 1) % STUB_SLOTS;
                }
            }
            s->rx_len = 0;
            s->rx_escape = 0;
            s->rx_dropping = 0;
            continue;
        }
        if (s->rx_dropping)
            continue;
        if (s->rx_escape) {
            s->rx_escape = 0;
            if (c == SLIP_ESC_END)
                c = SLIP_END;
            else if (c == SLIP_ESC_ESC)
                c = SLIP_ESC;
            else {
                s->rx_dropping = 1; /* not a valid escape: the frame is damaged */
                continue;
            }
        } else if (c == SLIP_ESC) {
            s->rx_escape = 1;
            continue;
        }
        if (s->rx_len < sizeof s->rx_head)
            s->rx_head[s->rx_len] = c;
        if (s->rx_len < STUB_PACKET_MAX && !slot->ready)
            slot->data[s->rx_len] = c;
        if (s->rx_len <= STUB_PACKET_MAX)
            s->rx_len++; /* one past the largest request marks it too long */
    }
}

/* ------------------------------------------------------------ flash work */

/* Erases ahead of the write pointer so that [.., upto) is erased, within the
 * write's own range (its sectors, rounded out). Whole 64 KiB blocks are
 * erased at once where the range covers them. */
static int erase_ahead(struct stub* s, uint32_t upto) {
    struct stub_write* w = &s->write;
    /* Offset 0x1800 and size 0x1000 end at 0x2800, rounded up to 0x3000, while flash_begin has set
       erased_to to 0x1000: sectors 1 and 2 get erased and nothing beyond them. */
    uint32_t end = w->offset + w->size;
    end = end % STUB_SECTOR ? end - end % STUB_SECTOR + STUB_SECTOR : end;
    if (upto > end)
        upto = end;
    while (w->erased_to < upto) {
        uint32_t at = w->erased_to;
        int rc;
        /* A block erase needs a 64 KiB boundary and at least 64 KiB of the range left. It may
           reach past upto but not past end, so only sectors of this write are lost; later calls
           then find nothing to erase until upto passes erased_to. */
        if (s->hal->flash_erase_block && at % STUB_BLOCK64 == 0 && end - at >= STUB_BLOCK64) {
            rc = s->hal->flash_erase_block(s->hal->ctx, at / STUB_BLOCK64);
            w->erased_to = at + STUB_BLOCK64;
        } else {
            rc = s->hal->flash_erase_sector(s->hal->ctx, at / STUB_SECTOR);
            w->erased_to = at + STUB_SECTOR;
        }
        if (rc)
            return rc;
    }
    return 0;
}

/* Writes bytes at the write pointer. Flash writes go out word-aligned: the
 * head and tail of a piece are padded with 0xFF, which leaves NOR flash as
 * it is. */
static int write_out(struct stub* s, const uint8_t* p, uint32_t n) {
    struct stub_write* w = &s->write;
    uint8_t* io = (uint8_t*)s->io;
    while (n > 0) {
        uint32_t at = w->offset + w->written;
        /* Address 0x1003 with 6 bytes gives lead 3 and span 12: three bytes of 0xFF, the six data
           bytes and three more 0xFF, written at 0x1000. */
        uint32_t lead = at & 3u, take = sizeof s->io - lead, span, i;
        int rc;
        if (take > n)
            take = n;
        span = (lead + take + 3u) & ~3u;
        for (i = 0; i < lead; ++i)
            io[i] = 0xFF;
        copy(io + lead, p, take);
        for (i = lead + take; i < span; ++i)
            io[i] = 0xFF;
        /* The erase must come first, as programming NOR flash only clears bits. Bytes written
           earlier into the same sector survive because erased_to already lies past them. */
        rc = erase_ahead(s, at + take);
        if (rc == 0)
            rc = s->hal->flash_write(s->hal->ctx, at - lead, io, span);
        if (rc)
            return rc;
        w->written += take;
        p += take;
        n -= take;
    }
    return 0;
}

/* Feeds one compressed block to the inflater and writes what comes out. */
static uint8_t inflate_block(struct stub* s, uint8_t* block, uint32_t n) {
    struct stub_write* w = &s->write;
    uint8_t* in = block - w->carry_len; /* the slot's carry room lies in front of the block */
    uint32_t len = n + w->carry_len;
    /* The carry is placed directly before the new data so that the inflater sees one contiguous
       piece. The copy can run over the request's headers, so these must have been read by now. */
    copy(in, w->carry, w->carry_len);
    w->carry_len = 0;
    for (;;) {
        uint32_t used = 0, piece;
        const uint8_t* out;
        enum inflate_status st = inflate_run(&s->inflate, in, len, &used, STUB_SECTOR);
        in += used;
        len -= used;
        if (st == INFLATE_ERROR)
            return STUB_ERR_INFLATE;
        /* Taking whole sectors keeps the read position in the ring at a sector multiple, so a full
           sector does not wrap. A shorter rest stays in the ring for the next block, until
           INFLATE_DONE flushes it. */
        while (s->inflate.pending >= STUB_SECTOR || (st == INFLATE_DONE && s->inflate.pending)) {
            out = inflate_pending(&s->inflate, &piece);
            if (piece > STUB_SECTOR)
                piece = STUB_SECTOR;
            /* Stops a stream that inflates to more than the announced size before the surplus
               reaches the flash; the second test catches a wrapped sum. */
            if (w->written + piece > w->size || w->written + piece < w->written)
                return STUB_ERR_TOO_MUCH;
            if (write_out(s, out, piece))
                return STUB_ERR_FLASH;
            inflate_take(&s->inflate, piece);
        }
        if (st == INFLATE_OUTPUT_FULL)
            continue;
        if (st == INFLATE_DONE) {
            w->stream_done = 1;
            return len ? STUB_ERR_TOO_MUCH : 0; /* bytes after the end of the stream */
        }
        /* INFLATE_NEED_INPUT: keep what was not used for the next block */
        if (len > INFLATE_MAX_CARRY)
            return STUB_ERR_INFLATE;
        copy(w->carry, in, len);
        w->carry_len = len;
        return 0;
    }
}

/* ------------------------------------------------------------ commands */

static int check_len(struct stub* s, uint8_t op, uint32_t got, uint32_t want) {
    /* The refusal is sent here, so a caller that gets 0 must just return; a second answer would
       put the host out of step. */
    if (got == want)
        return 1;
    refuse(s, op, STUB_ERR_LENGTH);
    return 0;
}

/* Checks a data command's block header and checksum; returns the block or 0
 * (after refusing). */
static uint8_t* take_block(struct stub* s, uint8_t op, uint8_t* data, uint32_t n, uint32_t checksum,
                           uint32_t expected_seq, uint32_t declared_blocks, uint32_t max, int must_be_full,
                           uint32_t* block_len) {
    uint32_t length, seq, i;
    uint8_t sum = 0xEF;
    uint8_t* block = data + BLOCK_HEADER;
    if (n < BLOCK_HEADER || (length = le32(data)) != n - BLOCK_HEADER) {
        refuse(s, op, STUB_ERR_LENGTH);
        return 0;
    }
    seq = le32(data + 4);
    /* Sequence numbers must run without a gap or a repeat. This test has to stay ahead of the size
       test: once all RAM blocks are in, the max from mem_data may come from a wrapped subtraction,
       and the request is refused here before max is used. */
    if (seq != expected_seq || seq >= declared_blocks) {
        refuse(s, op, STUB_ERR_ARGUMENT);
        return 0;
    }
    if (length == 0 || length > max || (must_be_full && length != max)) {
        refuse(s, op, STUB_ERR_BLOCK_SIZE);
        return 0;
    }
    for (i = 0; i < length; ++i)
        sum ^= block[i];
    /* The sum covers the block alone, not its header. It is one byte wide, so the upper 24 bits of
       the checksum word must be zero to match. */
    if (checksum != sum) {
        refuse(s, op, STUB_ERR_CHECKSUM);
        return 0;
    }
    *block_len = length;
    return block;
}

static void flash_begin(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    struct stub_write* w = &s->write;
    uint32_t size, blocks, block_size, offset;
    int compressed = op == OP_FLASH_DEFL_BEGIN;
    uint32_t block_max =
        s->hal->block_max && s->hal->block_max < STUB_BLOCK_MAX ? s->hal->block_max : STUB_BLOCK_MAX;
    if (!check_len(s, op, n, 16))
        return;
    size = le32(d);
    blocks = le32(d + 4);
    block_size = le32(d + 8);
    offset = le32(d + 12);
    /* For a plain write the block count must agree with the size: 0x2100 bytes in blocks of 0x1000
       need 3. For a compressed one, size is the inflated length and says little about the count,
       so only zero blocks with a non-zero size are refused. block_size is tested first, which
       keeps zero out of ceil_div. */
    if (block_size == 0 || block_size > block_max || (compressed && blocks == 0 && size != 0) ||
        (!compressed && blocks != ceil_div(size, block_size))) {
        refuse(s, op, STUB_ERR_BLOCK_SIZE);
        return;
    }
    if (!in_flash(s, offset, size) || (blocks > 0 && offset >= s->flash_size)) {
        refuse(s, op, STUB_ERR_RANGE);
        return;
    }
    w->active = 1;
    w->compressed = (uint8_t)compressed;
    w->stream_done = 0;
    w->error = 0;
    w->offset = offset;
    w->size = size;
    w->blocks = blocks;
    w->block_size = block_size;
    w->next_seq = 0;
    w->written = 0;
    /* Rounded down to a sector start, so an offset inside a sector also erases the bytes before
       it. Nothing is erased yet; write_out does that piece by piece, which spreads the time over
       the data commands. */
    w->erased_to = offset - offset % STUB_SECTOR;
    w->carry_len = 0;
    if (compressed)
        inflate_init(&s->inflate);
    ok(s, op);
}

static void flash_data(struct stub* s, uint8_t op, uint8_t* d, uint32_t n, uint32_t checksum) {
    struct stub_write* w = &s->write;
    int compressed = op == OP_FLASH_DEFL_DATA;
    uint32_t len = 0, max;
    uint8_t* block;
    if (!w->active || w->compressed != compressed) {
        refuse(s, op, STUB_ERR_NOT_WRITING);
        return;
    }
    if (w->error) {
        /* The previous block's flash work failed after it was answered. */
        refuse(s, op, w->error);
        return;
    }
    max = w->block_size;
    /* Plain blocks must all have the full size, the last one padded by the host; in a compressed
       write the last block may be shorter. */
    block = take_block(s, op, d, n, checksum, w->next_seq, w->blocks, max,
                       compressed ? w->next_seq + 1 != w->blocks : 1, &len);
    if (!block)
        return;
    if (compressed && w->stream_done) {
        refuse(s, op, STUB_ERR_TOO_MUCH);
        return;
    }
    w->next_seq++;
    if (!s->hal->answer_after_work)
        ok(s, op); /* answered now; the flash work below overlaps the next block */
    /* The result is kept in w->error because the answer may be out already; the next data command
       or flash_end then reports it. */
    if (compressed) {
        w->error = inflate_block(s, block, len);
    } else {
        /* Cuts off the padding of the last block: with size 0x1800 and blocks of 0x1000, the
           second call writes 0x800 bytes. */
        uint32_t room = w->size - w->written;
        if (write_out(s, block, len < room ? len : room))
            w->error = STUB_ERR_FLASH;
    }
    if (s->hal->answer_after_work)
        respond(s, op, 0, 0, 0, w->error);
}

static void flash_end(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    struct stub_write* w = &s->write;
    if (!check_len(s, op, n, 4))
        return;
    if (w->active) {
        uint8_t error = w->error;
        /* A plain write is complete once its last block was taken; a compressed one must also have
           reached the end of its stream and produced exactly size bytes. After STUB_ERR_NOT_ENOUGH
           the write stays active, so missing blocks can still follow. */
        if (!error &&
            (w->next_seq < w->blocks || (w->compressed && (!w->stream_done || w->written != w->size))))
            error = STUB_ERR_NOT_ENOUGH;
        if (error) {
            refuse(s, op, error);
            return;
        }
    } else if (op == OP_FLASH_DEFL_END) {
        refuse(s, op, STUB_ERR_NOT_WRITING);
        return;
    }
    w->active = 0;
    ok(s, op);
    if (le32(d) == 0 && s->hal->reboot)
        s->hal->reboot(s->hal->ctx);
}

static void flash_md5(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    struct md5_state md5;
    uint8_t digest[16];
    uint32_t addr, size;
    if (!check_len(s, op, n, 16))
        return;
    addr = le32(d);
    size = le32(d + 4);
    if (!in_flash(s, addr, size)) {
        refuse(s, op, STUB_ERR_RANGE);
        return;
    }
    md5_init(&md5);
    while (size > 0) {
        /* Reads are word-aligned and may fetch up to 3 extra bytes on either side; lead and take
           keep those out of the hash. For address 0x1002 and size 5, 8 bytes are read from 0x1000
           and bytes 2 to 6 of them are hashed. */
        uint32_t lead = addr & 3u, take = sizeof s->io - lead;
        if (take > size)
            take = size;
        if (s->hal->flash_read(s->hal->ctx, addr - lead, s->io, (lead + take + 3u) & ~3u)) {
            refuse(s, op, STUB_ERR_FLASH);
            return;
        }
        md5_update(&md5, (uint8_t*)s->io + lead, take);
        addr += take;
        size -= take;
    }
    md5_final(&md5, digest);
    respond(s, op, 0, digest, 16, 0);
}

static int erase_range(struct stub* s, uint32_t offset, uint32_t size) {
    uint32_t end = offset + size;
    while (offset < end) {
        int rc;
        if (s->hal->flash_erase_block && offset % STUB_BLOCK64 == 0 && end - offset >= STUB_BLOCK64) {
            rc = s->hal->flash_erase_block(s->hal->ctx, offset / STUB_BLOCK64);
            offset += STUB_BLOCK64;
        } else {
            rc = s->hal->flash_erase_sector(s->hal->ctx, offset / STUB_SECTOR);
            offset += STUB_SECTOR;
        }
        if (rc)
            return rc;
    }
    return 0;
}

static void erase_region(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    uint32_t offset, size;
    if (!check_len(s, op, n, 8))
        return;
    offset = le32(d);
    size = le32(d + 4);
    if (offset % STUB_SECTOR || size % STUB_SECTOR) {
        refuse(s, op, STUB_ERR_ARGUMENT);
        return;
    }
    if (!in_flash(s, offset, size)) {
        refuse(s, op, STUB_ERR_RANGE);
        return;
    }
    if (erase_range(s, offset, size))
        refuse(s, op, STUB_ERR_FLASH);
    else
        ok(s, op);
}

/* Sends data packets while fewer than `in_flight` are unacknowledged; after
 * the last acknowledgement, the digest of everything sent. */
static void read_pump(struct stub* s) {
    struct stub_read* r = &s->read;
    /* Tested on entry, so a zero-length read sends its digest at once, while a longer one sends it
       when the final acknowledgement calls this again. */
    if (r->acked >= r->length) {
        uint8_t digest[16];
        md5_final(&r->md5, digest);
        send_frame(s, digest, 16);
        r->active = 0;
        return;
    }
    /* The window is tested per packet, not per byte. With packets of 0x1000 and a window of
       0x4000, four go out at first; an acknowledged total of 0x1000 leaves 0x3000 open, which lets
       exactly one more out. */
    while (r->sent < r->length && r->sent - r->acked < r->window) {
        uint32_t left = r->length - r->sent, n = left < r->packet ? left : r->packet;
        tx_end(s);
        while (n > 0) {
            uint32_t at = r->offset + r->sent, lead = at & 3u, take = sizeof s->io - lead;
            if (take > n)
                take = n;
            if (s->hal->flash_read(s->hal->ctx, at - lead, s->io, (lead + take + 3u) & ~3u)) {
                /* Nothing sensible can follow: end the frame short, which the
                 * host reports as corrupt data, and give up the read. */
                tx_end(s);
                r->active = 0;
                return;
            }
            tx_escaped(s, (uint8_t*)s->io + lead, take);
            md5_update(&r->md5, (uint8_t*)s->io + lead, take);
            r->sent += take;
            n -= take;
        }
        tx_end(s);
    }
}

static void read_flash(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    struct stub_read* r = &s->read;
    if (!check_len(s, op, n, 16))
        return;
    r->offset = le32(d);
    r->length = le32(d + 4);
    r->packet = le32(d + 8);
    r->in_flight = le32(d + 12);
    if (r->packet == 0 || r->packet > STUB_READ_PACKET_MAX || r->in_flight == 0) {
        refuse(s, op, STUB_ERR_ARGUMENT);
        return;
    }
    if (!in_flash(s, r->offset, r->length)) {
        refuse(s, op, STUB_ERR_RANGE);
        return;
    }
    /* bytes that may be unacknowledged; packet <= 2^14, so no overflow below 2^18 packets */
    r->window = r->in_flight >= (1u << 18) ? 0xFFFFFFFFu : r->in_flight * r->packet;
    ok(s, op);
    r->sent = r->acked = 0;
    /* Cleared before the read becomes active: stub_rx records acknowledgements only during a read,
       and one left from an earlier read must not count for this one. */
    r->ack_pending = 0;
    r->active = 1;
    md5_init(&r->md5);
    read_pump(s);
}

/* While a read runs, every frame from the host is an acknowledgement: the
 * total it has received, as one word. Anything else ends the read. */
static void read_ack(struct stub* s, uint32_t acked) {
    struct stub_read* r = &s->read;
    /* The total may neither go backwards nor exceed what was sent; repeating the last one is
       allowed. The host gets no answer when the read is given up. */
    if (acked < r->acked || acked > r->sent) {
        r->active = 0; /* out of step with the host: the read is given up */
        return;
    }
    r->acked = acked;
    read_pump(s);
}

static void write_reg(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    uint32_t g;
    /* Checked as a whole before the first write, so a request of the wrong length changes no
       register. Each 16-byte group holds three words for the hal's write_reg and a delay in
       microseconds after that write, where 0 means none. */
    if (n == 0 || n % 16) {
        refuse(s, op, STUB_ERR_LENGTH);
        return;
    }
    for (g = 0; g < n; g += 16) {
        s->hal->write_reg(s->hal->ctx, le32(d + g), le32(d + g + 4), le32(d + g + 8));
        if (le32(d + g + 12) && s->hal->delay_us)
            s->hal->delay_us(s->hal->ctx, le32(d + g + 12));
    }
    ok(s, op);
}

/* The host names the rate it talks at now: the UART may run at another
 * rate than the one the stub started with (a ROM that measured the host's
 * rate, an earlier change), and the new divisor is worked out from it. */
static void change_baud(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    uint32_t baud, old;
    if (!check_len(s, op, n, 8))
        return;
    baud = le32(d);
    old = le32(d + 4);
    if (baud == 0 || baud > MAX_BAUD || !s->hal->set_baud) {
        refuse(s, op, STUB_ERR_ARGUMENT);
        return;
    }
    if (old == 0 || old > MAX_BAUD)
        old = s->baud;
    ok(s, op); /* still at the old rate */
    s->hal->set_baud(s->hal->ctx, baud, old);
    s->baud = baud;
}

static void spi_set_params(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    uint32_t p[6], i;
    if (!check_len(s, op, n, 24))
        return;
    for (i = 0; i < 6; ++i)
        p[i] = le32(d + 4 * i);
    /* The erase logic relies on 4 KiB sectors in 64 KiB blocks. */
    if (p[1] == 0 || p[2] != STUB_BLOCK64 || p[3] != STUB_SECTOR || p[4] != 0x100) {
        refuse(s, op, STUB_ERR_ARGUMENT);
        return;
    }
    if (s->hal->spi_set_params && s->hal->spi_set_params(s->hal->ctx, p)) {
        refuse(s, op, STUB_ERR_FLASH);
        return;
    }
    s->flash_size = p[1];
    ok(s, op);
}

static void spi_attach(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    if (!check_len(s, op, n, 4))
        return;
    if (s->hal->spi_attach && s->hal->spi_attach(s->hal->ctx, le32(d)))
        refuse(s, op, STUB_ERR_FLASH);
    else
        ok(s, op);
}

static void mem_begin(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    struct stub_ram* m = &s->ram;
    if (!check_len(s, op, n, 16))
        return;
    m->size = le32(d);
    m->blocks = le32(d + 4);
    m->block_size = le32(d + 8);
    m->addr = le32(d + 12);
    if (m->block_size == 0 || m->block_size > RAM_BLOCK_MAX ||
        m->blocks != ceil_div(m->size, m->block_size)) {
        refuse(s, op, STUB_ERR_BLOCK_SIZE);
        return;
    }
    if (s->hal->ram_write(s->hal->ctx, m->addr, 0, m->size)) { /* range check only */
        refuse(s, op, STUB_ERR_RANGE);
        return;
    }
    m->active = 1;
    m->next_seq = 0;
    ok(s, op);
}

static void mem_data(struct stub* s, uint8_t op, uint8_t* d, uint32_t n, uint32_t checksum) {
    struct stub_ram* m = &s->ram;
    uint32_t len = 0, done, max;
    uint8_t* block;
    if (!m->active) {
        refuse(s, op, STUB_ERR_NOT_WRITING);
        return;
    }
    /* The load position follows from the sequence number. The last block carries just the rest:
       size 0x2000 in blocks of 0x1800 gives 0x1800, then 0x800. take_block demands exactly that
       length, so RAM blocks are not padded as flash blocks are. */
    done = m->next_seq * m->block_size;
    max = m->size - done < m->block_size ? m->size - done : m->block_size;
    block = take_block(s, op, d, n, checksum, m->next_seq, m->blocks, max, 1, &len);
    if (!block)
        return;
    if (s->hal->ram_write(s->hal->ctx, m->addr + done, block, len)) {
        refuse(s, op, STUB_ERR_RANGE);
        return;
    }
    m->next_seq++;
    ok(s, op);
}

static void mem_end(struct stub* s, uint8_t op, const uint8_t* d, uint32_t n) {
    struct stub_ram* m = &s->ram;
    if (!check_len(s, op, n, 8))
        return;
    if (m->active && m->next_seq < m->blocks) {
        refuse(s, op, STUB_ERR_NOT_ENOUGH);
        return;
    }
    m->active = 0;
    ok(s, op);
    /* A first word of 0 asks for a jump to the address in the second. The answer goes out before
       it, because the loaded code may not return. */
    if (le32(d) == 0 && s->hal->ram_run)
        s->hal->ram_run(s->hal->ctx, le32(d + 4));
}

static void handle(struct stub* s, struct stub_slot* slot) {
    uint8_t* p = slot->data;
    uint32_t len = slot->len, n;
    uint8_t op;
    if (s->read.active) {
        s->read.active = 0; /* anything but an acknowledgement ends the read */
        return;
    }
    if (len < HEADER || p[0] != 0x00)
        return; /* not a request */
    op = p[1];
    n = len - HEADER;
    if ((uint32_t)(p[2] | p[3] << 8) != n) {
        refuse(s, op, STUB_ERR_LENGTH);
        return;
    }
    p += HEADER;
    switch (op) {
    case OP_SYNC:
        /* The length is tested first, so the pattern bytes are known to exist. A wrong pattern is
           dropped without an answer, unlike a bad argument to other commands. */
        if (n == 36 && p[0] == sync_head[0] && p[1] == sync_head[1] && p[2] == sync_head[2] &&
            p[3] == sync_head[3]) {
            uint32_t i, good = 1;
            for (i = 4; i < 36; ++i)
                good &= p[i] == 0x55;
            if (good)
                ok(s, op);
        }
        return;
    case OP_READ_REG:
        if (check_len(s, op, n, 4))
            respond(s, op, s->hal->read_reg(s->hal->ctx, le32(p)), 0, 0, 0);
        return;
    case OP_WRITE_REG:
        write_reg(s, op, p, n);
        return;
    case OP_FLASH_BEGIN:
    case OP_FLASH_DEFL_BEGIN:
        flash_begin(s, op, p, n);
        return;
    case OP_FLASH_DATA:
    case OP_FLASH_DEFL_DATA:
        flash_data(s, op, p, n, le32(slot->data + 4));
        return;
    case OP_FLASH_END:
    case OP_FLASH_DEFL_END:
        flash_end(s, op, p, n);
        return;
    case OP_SPI_FLASH_MD5:
        flash_md5(s, op, p, n);
        return;
    case OP_ERASE_FLASH:
        if (check_len(s, op, n, 0)) {
            if (s->hal->flash_erase_chip(s->hal->ctx))
                refuse(s, op, STUB_ERR_FLASH);
            else
                ok(s, op);
        }
        return;
    case OP_ERASE_REGION:
        erase_region(s, op, p, n);
        return;
    case OP_READ_FLASH:
        read_flash(s, op, p, n);
        return;
    case OP_CHANGE_BAUDRATE:
        change_baud(s, op, p, n);
        return;
    case OP_SPI_SET_PARAMS:
        spi_set_params(s, op, p, n);
        return;
    case OP_SPI_ATTACH:
        spi_attach(s, op, p, n);
        return;
    case OP_MEM_BEGIN:
        /* Without a ram_write hook the three RAM commands count as unknown: the break leads to the
           common answer below the switch. */
        if (s->hal->ram_write) {
            mem_begin(s, op, p, n);
            return;
        }
        break;
    case OP_MEM_DATA:
        if (s->hal->ram_write) {
            mem_data(s, op, p, n, le32(slot->data + 4));
            return;
        }
        break;
    case OP_MEM_END:
        if (s->hal->ram_write) {
            mem_end(s, op, p, n);
            return;
        }
        break;
    case OP_RUN_USER_CODE:
        if (s->hal->run_user_code) {
            s->hal->run_user_code(s->hal->ctx); /* no answer: the application runs */
            return;
        }
        break;
    default:
        break;
    }
    /* Unknown: answered with opcode 0, so the host can tell it from a
     * failure of the command it sent. */
    respond(s, 0x00, 0, 0, 0, STUB_ERR_INVALID_COMMAND);
}

int stub_poll(struct stub* s) {
    int did = 0;
    if (s->read.active && s->read.ack_pending) {
        /* Cleared before the total is read: if a newer acknowledgement arrives in between, the
           flag is set again, and at worst the same total is handled twice, which read_ack accepts. */
        s->read.ack_pending = 0;
        read_ack(s, s->read.ack_total);
        did = 1;
    }
    while (s->slots[s->work_slot].ready) {
        struct stub_slot* slot = &s->slots[s->work_slot];
        handle(s, slot);
        /* Released only now, since the handlers work on the slot's data in place; from here on
           stub_rx may refill it. work_slot and rx_slot step through the slots in the same order,
           so requests are served as they came. */
        slot->ready = 0;
        s->work_slot = (s->work_slot + 1) % STUB_SLOTS;
        did = 1;
    }
    return did;
}

void stub_start(struct stub* s, const struct stub_hal* hal, uint32_t flash_size, uint32_t baud) {
    static const uint8_t greeting[4] = {'O', 'H', 'A', 'I'};
    uint32_t i;
    s->hal = hal;
    s->flash_size = flash_size;
    s->baud = baud;
    /* Both slot indexes must start equal, or stub_poll would wait at a slot that stub_rx has not
       filled. */
    s->rx_slot = s->rx_len = s->work_slot = 0;
    s->rx_escape = s->rx_dropping = s->rx_overrun = 0;
    s->write.active = 0;
    s->read.active = 0;
    s->ram.active = 0;
    for (i = 0; i < STUB_SLOTS; ++i)
        s->slots[i].ready = 0;
    send_frame(s, greeting, 4);
}

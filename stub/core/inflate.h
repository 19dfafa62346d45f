/* A small resumable inflater for zlib streams (RFC 1950 wrapper around
 * RFC 1951 deflate data), written for the flasher stub: no heap, one 32 KiB
 * window, and input that may be cut anywhere (inside a block header, a
 * Huffman code or a back-reference) and handed over piece by piece.
 *
 * How resuming works: every unit of the stream (zlib header, block header
 * with its code tables, one literal, one length/distance pair, a piece of a
 * stored block, the trailer) is decoded as a whole or not at all. When the
 * input ends inside a unit, inflate_run() rolls back to the unit's first bit
 * and reports how many input bytes it did not use; the caller keeps those
 * bytes (at most INFLATE_MAX_CARRY) and puts them in front of the next
 * piece. */
#ifndef STUB_INFLATE_H
#define STUB_INFLATE_H

#include <stdint.h>

#define INFLATE_WINDOW 32768u
/* The longest unit: a dynamic block header is at most
 * 17 + 19*3 + (286 + 30) * 7 bits of code lengths and their extra bits. */
#define INFLATE_MAX_CARRY 512u

enum inflate_status {
    INFLATE_NEED_INPUT = 0,  /* all input used (or kept as carry); give more */
    INFLATE_OUTPUT_FULL = 1, /* `pending` reached the limit: drain, then call again */
    INFLATE_DONE = 2,        /* the stream ended and its Adler-32 matched */
    INFLATE_ERROR = 3        /* malformed stream; `error` says why */
};

enum inflate_error {
    INFLATE_OK = 0,
    INFLATE_BAD_HEADER,
    INFLATE_BAD_BLOCK_TYPE,
    INFLATE_BAD_STORED_LENGTH,
    INFLATE_BAD_CODES,
    INFLATE_BAD_SYMBOL,
    INFLATE_BAD_DISTANCE,
    INFLATE_BAD_CHECKSUM
};

struct inflate_huffman {
    uint16_t count[16];   /* codes of each length */
    uint16_t symbol[288]; /* symbols ordered by code */
};

struct inflate_state {
    /* stream position */
    uint8_t phase;      /* internal: header, block header, codes, stored, trailer, done */
    uint8_t last;       /* the current block is the final one */
    uint8_t error;      /* enum inflate_error once INFLATE_ERROR was returned */
    uint8_t bit_offset; /* bits of the first unused input byte already taken */
    uint32_t stored_left;
    uint32_t adler;
    uint32_t total_out;
    /* output: a ring of the last 32 KiB; bytes not yet taken by the caller
     * start at (total_out - pending) modulo INFLATE_WINDOW */
    uint32_t pending;
    struct inflate_huffman lit, dist;
    uint8_t window[INFLATE_WINDOW];
};

void inflate_init(struct inflate_state* s);

/* Decodes from `in` (length `len`). Stops when the input is used up
 * (INFLATE_NEED_INPUT; *used then tells how many bytes were consumed, the
 * rest must come again in front of the next piece), when `pending` reaches
 * `pending_limit` (at most INFLATE_WINDOW - 258), at the end of the stream, or
 * on an error. */
enum inflate_status inflate_run(struct inflate_state* s, const uint8_t* in, uint32_t len, uint32_t* used,
                                uint32_t pending_limit);

/* Pointer to the oldest byte not yet taken, and how many follow it without
 * wrapping around the ring. */
const uint8_t* inflate_pending(const struct inflate_state* s, uint32_t* contiguous);
void inflate_take(struct inflate_state* s, uint32_t n);

#endif

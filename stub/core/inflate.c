/* Inflater: see inflate.h. Huffman codes are decoded the canonical way, one
 * bit at a time against the number of codes of each length; slow per bit,
 * but small and with no table to build beyond the counts. */
#include "inflate.h"

/* A stream goes through PH_HEADER, then for each block PH_BLOCK followed by PH_CODES or PH_STORED,
   and after the last block PH_TRAILER. PH_DONE is also where a failed stream ends; the error field
   tells the two apart. */
enum phase { PH_HEADER, PH_BLOCK, PH_CODES, PH_STORED, PH_TRAILER, PH_DONE };

#define MAX_BITS 15
#define ADLER_BASE 65521u
/* Starting from sums below 65521, 5552 bytes of 255 raise the second sum to at most 4294690200,
   just under 2^32; one byte more could overflow it. */
#define ADLER_RUN 5552u /* bytes after which the sums must be reduced */

struct bits {
    const uint8_t* in;
    uint32_t len; /* bytes */
    uint32_t pos; /* bit position */
    int short_input;
};

/* n <= 16 bits, LSB first; sets short_input (and returns 0) when they are not all there. */
static uint32_t take(struct bits* b, unsigned n) {
    uint32_t v = 0;
    unsigned i;
    /* Once set, short_input stays set, so a caller may make several reads in a row and test it
       once before using the values. */
    if (b->short_input || b->pos + n > b->len * 8u) {
        b->short_input = 1;
        return 0;
    }
    for (i = 0; i < n; ++i, ++b->pos)
        v |= ((uint32_t)(b->in[b->pos >> 3] >> (b->pos & 7)) & 1u) << i;
    return v;
}

/* Returns the symbol, or -1 on short input. first is the lowest code of the current length and
   index the place of its symbol in the table; a code less than count above first is a match. With
   lengths 1, 2, 2 for A, B, C, the bits 1, 1 fail at length 1 (1 - 1 is not below 0), then give
   code 3 with first 2 and index 1, so symbol[2], which is C. */
static int decode(struct bits* b, const struct inflate_huffman* h) {
    int code = 0, first = 0, index = 0, len;
    for (len = 1; len <= MAX_BITS; ++len) {
        int count;
        code |= (int)take(b, 1);
        if (b->short_input)
            return -1;
        count = h->count[len];
        if (code - count < first)
            return h->symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -2; /* no code of any length matches */
}

/* Builds the decoding table; returns 0, or -1 for an over-subscribed set or an
 * incomplete one. As in zlib, a set without any code is taken (using it is
 * then an error), and an incomplete set only when it is a single one-bit
 * code of a literal/length or distance code, never for the code-length code. */
static int build(struct inflate_huffman* h, const uint8_t* lengths, unsigned n, int code_lengths) {
    uint16_t offs[MAX_BITS + 1];
    unsigned i;
    int left = 1, max = 0;
    for (i = 0; i <= MAX_BITS; ++i)
        h->count[i] = 0;
    for (i = 0; i < n; ++i)
        h->count[lengths[i]]++;
    h->count[0] = 0;
    for (i = 1; i <= MAX_BITS; ++i) {
        /* left counts the codes of this length still free: each extra bit doubles them and each
           code used takes one. A set of 32 five-bit codes brings it to exactly 0. */
        left <<= 1;
        left -= h->count[i];
        if (left < 0)
            return -1;
        if (h->count[i])
            max = (int)i;
    }
    if (max == 0)
        return 0;
    if (left > 0 && (code_lengths || max != 1))
        return -1;
    /* Symbols are grouped by code length, in ascending order within a length, which is the order
       decode's index counts on. */
    offs[1] = 0;
    for (i = 1; i < MAX_BITS; ++i)
        offs[i + 1] = (uint16_t)(offs[i] + h->count[i]);
    for (i = 0; i < n; ++i)
        if (lengths[i])
            h->symbol[offs[lengths[i]]++] = (uint16_t)i;
    return 0;
}

/* Indexed by symbol minus 257: symbol 266 has base 13 and one extra bit, so it stands for a length
   of 13 or 14. */
static const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

/* x mod 65521 without a divide (the LX106 has none): 2^16 = 15 (mod 65521). */
static uint32_t mod_base(uint32_t x) {
    /* Each round replaces the high half h by 15 * h, written as 16 * h - h. The first leaves at
       most 1048560 and the second at most 65745, so one subtraction is enough at the end. */
    x = (x & 0xFFFFu) + ((x >> 16) << 4) - (x >> 16);
    x = (x & 0xFFFFu) + ((x >> 16) << 4) - (x >> 16);
    return x >= ADLER_BASE ? x - ADLER_BASE : x;
}

struct sums {
    uint32_t a, b, run;
};

/* Output goes through here byte by byte, which keeps the window, the counters and the checksum in
   step. total_out doubles as the ring index, so INFLATE_WINDOW has to be a power of two. */
static void put(struct inflate_state* s, struct sums* z, uint8_t c) {
    s->window[s->total_out & (INFLATE_WINDOW - 1)] = c;
    s->total_out++;
    s->pending++;
    z->a += c;
    z->b += z->a;
    if (++z->run == ADLER_RUN) {
        z->a = mod_base(z->a);
        z->b = mod_base(z->b);
        z->run = 0;
    }
}

static void fixed_tables(struct inflate_state* s) {
    uint8_t lengths[288];
    unsigned i;
    for (i = 0; i < 144; ++i)
        lengths[i] = 8;
    for (; i < 256; ++i)
        lengths[i] = 9;
    for (; i < 280; ++i)
        lengths[i] = 7;
    for (; i < 288; ++i)
        lengths[i] = 8;
    build(&s->lit, lengths, 288, 0);
    /* all 32 five-bit codes, so the set is complete; 30 and 31 are refused when used */
    for (i = 0; i < 32; ++i)
        lengths[i] = 5;
    build(&s->dist, lengths, 32, 0);
}

/* The code tables of a dynamic block; 0 done, 1 short input, -1 error. */
static int dynamic_tables(struct inflate_state* s, struct bits* b) {
    /* One array holds the lengths of both codes, because a repeat may run on from the
       literal/length code into the distance code. */
    uint8_t lengths[286 + 30];
    uint8_t cl[19];
    struct inflate_huffman* h = &s->dist; /* the code-length code borrows the distance table */
    unsigned nlen, ndist, ncode, i, n;
    nlen = take(b, 5) + 257;
    ndist = take(b, 5) + 1;
    ncode = take(b, 4) + 4;
    if (b->short_input)
        return 1;
    /* The raw fields can reach 288 and 32; these limits also keep the lengths array from being
       overrun below. */
    if (nlen > 286 || ndist > 30)
        return -1;
    for (i = 0; i < 19; ++i)
        cl[order[i]] = (uint8_t)(i < ncode ? take(b, 3) : 0);
    if (b->short_input)
        return 1;
    if (build(h, cl, 19, 1) != 0)
        return -1;
    for (n = 0; n < nlen + ndist;) {
        int sym = decode(b, h);
        unsigned repeat, value = 0;
        if (sym == -1)
            return 1;
        if (sym < 0)
            return -1;
        if (sym < 16) {
            lengths[n++] = (uint8_t)sym;
            continue;
        }
        if (sym == 16) {
            if (n == 0)
                return -1;
            value = lengths[n - 1];
            repeat = 3 + take(b, 2);
        } else if (sym == 17) {
            repeat = 3 + take(b, 3);
        } else {
            repeat = 11 + take(b, 7);
        }
        if (b->short_input)
            return 1;
        if (n + repeat > nlen + ndist)
            return -1;
        while (repeat--)
            lengths[n++] = (uint8_t)value;
    }
    if (lengths[256] == 0)
        return -1; /* a block must be able to end */
    if (build(&s->lit, lengths, nlen, 0) != 0 || build(&s->dist, lengths + nlen, ndist, 0) != 0)
        return -1;
    return 0;
}

static enum inflate_status fail(struct inflate_state* s, enum inflate_error why) {
    s->error = (uint8_t)why;
    s->phase = PH_DONE;
    return INFLATE_ERROR;
}

/* The window and the code tables need no clearing: a distance may not reach back past total_out,
   and the tables are built before PH_CODES is entered. The checksum starts at 1, as Adler-32
   requires. */
void inflate_init(struct inflate_state* s) {
    s->phase = PH_HEADER;
    s->last = 0;
    s->error = INFLATE_OK;
    s->bit_offset = 0;
    s->stored_left = 0;
    s->adler = 1;
    s->total_out = 0;
    s->pending = 0;
}

/* Works in units: the stream header, a block header with its tables, one symbol or match, a stored
   run, the trailer. A unit cut short by the end of input is undone, so the caller must offer the
   bytes from *used on again, followed by more. A match is written whole and can pass pending_limit
   by 257 bytes, so the limit must leave that much of INFLATE_WINDOW free or unread output is
   overwritten. */
enum inflate_status inflate_run(struct inflate_state* s, const uint8_t* in, uint32_t len, uint32_t* used,
                                uint32_t pending_limit) {
    struct bits b;
    struct sums z;
    enum inflate_status result = INFLATE_NEED_INPUT;
    uint32_t unit;
    b.in = in;
    b.len = len;
    b.pos = s->bit_offset; /* the first byte may be partly used already */
    b.short_input = 0;
    z.a = s->adler & 0xFFFFu;
    z.b = s->adler >> 16;
    z.run = 0;

    for (;;) {
        unit = b.pos;
        if (s->phase == PH_DONE) {
            result = s->error ? INFLATE_ERROR : INFLATE_DONE;
            break;
        }
        /* Only the phases that write output stop here; a block header or the trailer is still read
           when the output is full. */
        if (s->pending >= pending_limit && (s->phase == PH_CODES || s->phase == PH_STORED)) {
            result = INFLATE_OUTPUT_FULL;
            break;
        }
        if (s->phase == PH_HEADER) {
            uint32_t cmf = take(&b, 8), flg = take(&b, 8);
            if (b.short_input)
                break;
            uint32_t check = (cmf << 8) | flg;
            while (check >= 31)
                check -= 31; /* at most 2113 rounds, once a stream */
            if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || check != 0 || (flg & 0x20))
                return *used = 0, fail(s, INFLATE_BAD_HEADER);
            s->phase = PH_BLOCK;
        } else if (s->phase == PH_BLOCK) {
            uint32_t last = take(&b, 1), type = take(&b, 2);
            if (b.short_input)
                break;
            if (type == 0) {
                uint32_t n, nn;
                /* Stored data starts on a byte boundary, so bits left in the current byte are
                   dropped: position 11 becomes 16. */
                b.pos = (b.pos + 7u) & ~7u;
                n = take(&b, 16);
                nn = take(&b, 16);
                if (b.short_input)
                    break;
                if ((n ^ 0xFFFFu) != nn)
                    return *used = b.pos >> 3, fail(s, INFLATE_BAD_STORED_LENGTH);
                s->stored_left = n;
                s->phase = PH_STORED;
            } else if (type == 1) {
                fixed_tables(s);
                s->phase = PH_CODES;
            } else if (type == 2) {
                int r = dynamic_tables(s, &b);
                if (r > 0)
                    break;
                if (r < 0)
                    return *used = b.pos >> 3, fail(s, INFLATE_BAD_CODES);
                s->phase = PH_CODES;
            } else {
                return *used = b.pos >> 3, fail(s, INFLATE_BAD_BLOCK_TYPE);
            }
            s->last = (uint8_t)last;
        } else if (s->phase == PH_STORED) {
            uint32_t room = pending_limit - s->pending, avail = b.len - (b.pos >> 3), n = s->stored_left;
            if (n > room)
                n = room;
            if (n > avail)
                n = avail;
            /* Comes before the test for n == 0, so that an empty or finished block moves on
               without asking for more input. */
            if (s->stored_left == 0) {
                s->phase = s->last ? PH_TRAILER : PH_BLOCK;
                continue;
            }
            if (n == 0) {
                b.short_input = 1;
                break;
            }
            s->stored_left -= n;
            while (n--) {
                put(s, &z, b.in[b.pos >> 3]);
                b.pos += 8;
            }
        } else if (s->phase == PH_CODES) {
            int sym = decode(&b, &s->lit);
            if (sym == -1)
                break;
            if (sym < 0)
                return *used = b.pos >> 3, fail(s, INFLATE_BAD_SYMBOL);
            if (sym < 256) {
                put(s, &z, (uint8_t)sym);
            } else if (sym == 256) {
                s->phase = s->last ? PH_TRAILER : PH_BLOCK;
            } else {
                uint32_t length, distance;
                int d;
                sym -= 257;
                if (sym >= 29)
                    return *used = b.pos >> 3, fail(s, INFLATE_BAD_SYMBOL);
                /* Nothing is written until all parts of the match have been read, so rolling back
                   cannot leave half a match in the window. */
                length = len_base[sym] + take(&b, len_extra[sym]);
                d = decode(&b, &s->dist);
                if (b.short_input || d == -1)
                    break;
                if (d < 0 || d >= 30)
                    return *used = b.pos >> 3, fail(s, INFLATE_BAD_DISTANCE);
                distance = dist_base[d] + take(&b, dist_extra[d]);
                if (b.short_input)
                    break;
                if (distance > s->total_out || distance > INFLATE_WINDOW)
                    return *used = b.pos >> 3, fail(s, INFLATE_BAD_DISTANCE);
                /* Copied byte by byte because source and target may overlap: distance 1 and length
                   5 repeat the last byte five times. */
                while (length--)
                    put(s, &z, s->window[(s->total_out - distance) & (INFLATE_WINDOW - 1)]);
            }
        } else { /* PH_TRAILER */
            uint32_t want, got = 0;
            int i;
            b.pos = (b.pos + 7u) & ~7u;
            for (i = 0; i < 4; ++i)
                got = (got << 8) | take(&b, 8);
            if (b.short_input)
                break;
            want = (mod_base(z.b) << 16) | mod_base(z.a);
            if (got != want)
                return *used = b.pos >> 3, fail(s, INFLATE_BAD_CHECKSUM);
            s->phase = PH_DONE;
        }
    }
    if (b.short_input)
        b.pos = unit; /* roll back to the start of the unit that did not fit */
    /* Each sum must fit 16 bits to be packed into adler, and the next call counts its run from 0,
       so it relies on reduced sums. */
    z.a = mod_base(z.a);
    z.b = mod_base(z.b);
    s->adler = (z.b << 16) | z.a;
    *used = b.pos >> 3;
    /* *used leaves out a partly used byte; the caller passes it again as the first byte, and
       bit_offset says where to go on. */
    s->bit_offset = (uint8_t)(b.pos & 7u);
    return result;
}

const uint8_t* inflate_pending(const struct inflate_state* s, uint32_t* contiguous) {
    /* Starts at the oldest byte not taken yet. Output that wraps round comes in two parts: 30
       bytes pending from 10 before the window's end give 10, and after inflate_take(s, 10) the
       other 20 from its start. */
    uint32_t start = (s->total_out - s->pending) & (INFLATE_WINDOW - 1);
    uint32_t n = INFLATE_WINDOW - start;
    *contiguous = n < s->pending ? n : s->pending;
    return s->window + start;
}

/* Taken bytes stay in the window, as later matches may still refer to them; a count above pending
   just empties it. */
void inflate_take(struct inflate_state* s, uint32_t n) {
    s->pending -= n < s->pending ? n : s->pending;
}

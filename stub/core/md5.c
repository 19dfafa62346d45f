/*
 * Hashes a byte stream of any length in 64-byte blocks and yields a 16-byte digest. md5_init sets
 * the chaining words and clears the byte count, md5_update folds data in through compress, and
 * md5_final pads, appends the bit count and writes the result. The low six bits of the count
 * double as the fill level of the partial block, so no separate index is stored. md5_final alters
 * the state, so md5_init must come before the next message.
 */
#include "md5.h"

/* Sine-derived constants: floor(|sin(i + 1)| * 2^32). */
static const uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
static const uint8_t R[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

static uint32_t rol(uint32_t x, unsigned n) {
    return (x << n) | (x >> (32 - n));
}

static void compress(uint32_t h[4], const uint8_t* p) {
    uint32_t m[16], a = h[0], b = h[1], c = h[2], d = h[3];
    unsigned i;
    for (i = 0; i < 16; ++i)
        m[i] = (uint32_t)p[4 * i] | (uint32_t)p[4 * i + 1] << 8 | (uint32_t)p[4 * i + 2] << 16 |
               (uint32_t)p[4 * i + 3] << 24;
    for (i = 0; i < 64; ++i) {
        uint32_t f, t;
        unsigned g, round = i >> 4;
        if (round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (round == 1) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (round == 2) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        t = d;
        d = c;
        c = b;
        b = b + rol(a + f + K[i] + m[g], R[round * 4 + (i & 3)]);
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

void md5_init(struct md5_state* s) {
    s->h[0] = 0x67452301;
    s->h[1] = 0xefcdab89;
    s->h[2] = 0x98badcfe;
    s->h[3] = 0x10325476;
    s->bytes_lo = s->bytes_hi = 0;
}

void md5_update(struct md5_state* s, const void* data, uint32_t n) {
    const uint8_t* p = (const uint8_t*)data;
    uint32_t fill = s->bytes_lo & 63;
    /* A sum below n means the low word wrapped, which carries into the high word. The fill level
       is read first because it needs the old count. */
    if ((s->bytes_lo += n) < n)
        s->bytes_hi++;
    while (n > 0) {
        /* Blocks are hashed straight from the caller's data only while nothing is buffered;
           otherwise they would overtake the buffered bytes. */
        if (fill == 0 && n >= 64) {
            compress(s->h, p);
            p += 64;
            n -= 64;
            continue;
        }
        s->block[fill++] = *p++;
        --n;
        if (fill == 64) {
            compress(s->h, s->block);
            fill = 0;
        }
    }
}

void md5_final(struct md5_state* s, uint8_t digest[16]) {
    /* Bytes times 8 as a 64-bit value: the top three bits of the low word move into the high one. */
    uint32_t lo = s->bytes_lo << 3, hi = (s->bytes_hi << 3) | (s->bytes_lo >> 29);
    uint32_t fill = s->bytes_lo & 63;
    unsigned i;
    s->block[fill++] = 0x80;
    /* The bit count takes bytes 56 to 63. With 55 bytes buffered, the 0x80 brings fill to 56 and
       one block is enough; with 56 it becomes 57 and a second block is needed. */
    if (fill > 56) {
        while (fill < 64)
            s->block[fill++] = 0;
        compress(s->h, s->block);
        fill = 0;
    }
    while (fill < 56)
        s->block[fill++] = 0;
    for (i = 0; i < 4; ++i) {
        s->block[56 + i] = (uint8_t)(lo >> (8 * i));
        s->block[60 + i] = (uint8_t)(hi >> (8 * i));
    }
    compress(s->h, s->block);
    for (i = 0; i < 16; ++i)
        digest[i] = (uint8_t)(s->h[i >> 2] >> (8 * (i & 3)));
}

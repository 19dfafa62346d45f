/* MD5 (RFC 1321) for the flasher stub's digests: no heap, any number of
 * updates, 88 bytes of state. */
#ifndef STUB_MD5_H
#define STUB_MD5_H

#include <stdint.h>

struct md5_state {
    uint32_t h[4];
    uint32_t bytes_lo, bytes_hi;
    uint8_t block[64];
};

void md5_init(struct md5_state* s);
void md5_update(struct md5_state* s, const void* data, uint32_t n);
void md5_final(struct md5_state* s, uint8_t digest[16]);

#endif

/* The two routines the compiler may call on its own for struct copies and
 * clears; the chip builds link no C library. */
#include <stddef.h>

void* memcpy(void* to, const void* from, size_t n);
void* memset(void* to, int c, size_t n);

void* memcpy(void* to, const void* from, size_t n) {
    unsigned char* d = (unsigned char*)to;
    const unsigned char* f = (const unsigned char*)from;
    while (n--)
        *d++ = *f++;
    return to;
}

void* memset(void* to, int c, size_t n) {
    unsigned char* d = (unsigned char*)to;
    while (n--)
        *d++ = (unsigned char)c;
    return to;
}

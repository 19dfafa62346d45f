/* QEMU benchmark build (LX106): reads a zlib stream from the semihosting
 * wire ([u32 length][stream]), inflates it with the stub's inflater and
 * digests the output with the stub's MD5, and answers the instruction counts
 * of each with the output length and digest. Run it under -icount: CCOUNT
 * then follows the instruction count, and a calibration loop of known length
 * gives the scale. */
#include "semihost.h"
#include "stub/core/inflate.h"
#include "stub/core/md5.h"

#define INPUT ((uint8_t*)0x60000000u) /* the sim machine's system RAM */
#define OUTPUT ((uint8_t*)0x60800000u)

static uint32_t ccount(void) {
    uint32_t c;
    __asm__ volatile("rsr %0, ccount" : "=r"(c));
    return c;
}

/* CCOUNT for a loop of exactly 2,000,000 instructions (plus one), to turn
 * counts into instructions whatever clock the model gives CCOUNT. */
static uint32_t calibrate(void) {
    uint32_t t0 = ccount(), n = 1000000;
    __asm__ volatile("1: addi %0, %0, -1\n bnez %0, 1b" : "+r"(n));
    return ccount() - t0;
}

static void read_all(uint8_t* to, uint32_t n) {
    while (n > 0) {
        int k = simcall(SYS_READ, 0, (int)to, (int)n);
        if (k <= 0)
            simcall(SYS_EXIT, 1, 0, 0);
        to += k;
        n -= (uint32_t)k;
    }
}

static struct inflate_state inf;
static struct md5_state md5;

void qemu_main(void);

void qemu_main(void) {
    uint32_t len, used, out = 0, t0, t1, t2, piece, result[9], i;
    uint8_t digest[16];
    const uint8_t* p;
    enum inflate_status st;
    read_all((uint8_t*)&len, 4);
    read_all(INPUT, len);

    t0 = ccount();
    inflate_init(&inf);
    p = INPUT;
    do {
        st = inflate_run(&inf, p, len, &used, 4096);
        p += used;
        len -= used;
        while (inf.pending) {
            const uint8_t* q = inflate_pending(&inf, &piece);
            for (i = 0; i < piece; ++i)
                OUTPUT[out + i] = q[i];
            out += piece;
            inflate_take(&inf, piece);
        }
    } while (st == INFLATE_OUTPUT_FULL);
    t1 = ccount();
    md5_init(&md5);
    md5_update(&md5, OUTPUT, out);
    md5_final(&md5, digest);
    t2 = ccount();

    result[0] = st == INFLATE_DONE;
    result[1] = out;
    result[2] = t1 - t0;
    result[3] = t2 - t1;
    result[4] = calibrate();
    for (i = 0; i < 16; ++i)
        ((uint8_t*)(result + 5))[i] = digest[i];
    /* one write: QEMU may end before a second one is out */
    simcall(SYS_WRITE, 1, (int)result, sizeof result);
    simcall(SYS_EXIT, 0, 0, 0);
}

/* QEMU's semihosting calls on Xtensa: the simcall instruction with the call
 * number in a2 and its arguments in a3-a5; the result comes back in a2. */
#ifndef STUB_QEMU_LX106_SEMIHOST_H
#define STUB_QEMU_LX106_SEMIHOST_H

enum { SYS_EXIT = 1, SYS_READ = 3, SYS_WRITE = 4 };

static inline int simcall(int op, int a, int b, int c) {
    register int a2 __asm__("a2") = op;
    register int a3 __asm__("a3") = a;
    register int a4 __asm__("a4") = b;
    register int a5 __asm__("a5") = c;
    __asm__ volatile("simcall" : "+r"(a2) : "r"(a3), "r"(a4), "r"(a5) : "memory");
    return a2;
}

#endif

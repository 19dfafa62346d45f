/* A freestanding program of our own, in the manner of decoder firmware
 * (packet decoding, queues, checksums, text formatting, a tiny request
 * parser, tables), compiled by the compression benchmark with the
 * cross compilers to get real machine code to compress. It is never run. */
#include <stddef.h>
#include <stdint.h>

/* Decodes DCC-style packets into tables of locos and turnouts, and answers small text requests
   from those tables. The entry point, tick, takes bytes from one ring queue, passes them to
   dcc_packet, and turns the events that dcc_packet queues into text. Packets and HTTP requests
   meet in the static loco and turnout tables, whose times come from the clock value that tick
   stores first. The checksum, base64, mixing and settings routines stand apart from that path and
   add further kinds of code to the image. */
#define QUEUE(NAME, T, N)                                                                                    \
    typedef struct {                                                                                         \
        T items[N];                                                                                          \
        unsigned head, tail;                                                                                 \
    } NAME##_queue;                                                                                          \
    int NAME##_push(NAME##_queue* q, T v) {                                                                  \
        unsigned next = (q->head + 1u) % (N);                                                                \
        if (next == q->tail)                                                                                 \
            return 0;                                                                                        \
        q->items[q->head] = v;                                                                               \
        q->head = next;                                                                                      \
        return 1;                                                                                            \
    }                                                                                                        \
    int NAME##_pop(NAME##_queue* q, T* v) {                                                                  \
        if (q->head == q->tail)                                                                              \
            return 0;                                                                                        \
        *v = q->items[q->tail];                                                                              \
        q->tail = (q->tail + 1u) % (N);                                                                      \
        return 1;                                                                                            \
    }                                                                                                        \
    unsigned NAME##_size(const NAME##_queue* q) {                                                            \
        return (q->head + (N)-q->tail) % (N);                                                                \
    }

/* One slot stays unused so that head equal to tail can only mean empty: these queues hold 255, 63
   and 31 items. A zeroed struct is a valid empty queue. Push returns 0 and stores nothing when
   full, and pop returns 0 and leaves its output untouched when empty. Size adds N before
   subtracting, so a wrapped queue counts correctly: with N 32, head 2 and tail 30 it gives 4. */
QUEUE(byte, uint8_t, 256)
QUEUE(word, uint16_t, 64)
QUEUE(event, uint32_t, 32)

typedef struct {
    /* Zero marks a free slot; loco_for relies on this, and so does the timeout loop in tick. */
    uint16_t address;
    /* Direction is 0 or 1. The four function bytes are filled by different instructions: five bits
       in the first, four in each of the next two, and a whole byte in the last. */
    uint8_t speed, direction, functions[4];
    uint32_t lastSeen;
} Loco;
typedef struct {
    uint16_t address;
    uint8_t state, pending;
    uint32_t changed;
} Turnout;

static Loco locos[32];
static Turnout turnouts[64];
/* Written by tick alone; dcc_packet stamps its table entries with it, and http_request works out
   ages from it. */
static uint32_t now_ms;
static char line[128];
/* The order matters: http_request picks entries 18 and 8 by number, and format reduces an index
   modulo 19, the length of this table. Adding or moving a message means changing those places too. */
static const char* const messages[] = {
    "boot: decoder ready", "dcc: preamble too short", "dcc: checksum error",   "dcc: unknown instruction",
    "wifi: connecting",    "wifi: connected",         "wifi: lost connection", "http: bad request",
    "http: not found",     "config: saved",           "config: invalid value", "turnout: thrown",
    "turnout: closed",     "loco: emergency stop",    "railcom: cutout",       "ota: update started",
    "ota: update failed",  "ota: update done",        "log: broadcast on",
};

/* Bitwise CRC, highest bit first, starting from zero. The single byte 0x01 shifts up to 0x80 in
   seven steps, and the eighth shifts that bit out and leaves 0x31. Empty input gives 0. */
uint8_t crc8(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    while (n--) {
        crc ^= *p++;
        for (int i = 0; i < 8; i++)
            crc = (crc & 0x80) ? (uint8_t)((crc << 1) ^ 0x31) : (uint8_t)(crc << 1);
    }
    return crc;
}

/* The reflected form, lowest bit first, with the register inverted at both ends, so empty input
   gives 0. Negating the low bit yields a mask of all ones or all zeros, which applies the
   polynomial without a branch. */
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        for (int i = 0; i < 8; i++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/* Digits come out lowest first, so they are gathered in tmp and copied backwards. Width pads but
   never cuts: 42 in base 10 with width 5 and pad '0' gives 00042. No terminator is written; the
   caller adds it. */
static size_t format_uint(char* out, uint32_t v, unsigned base, int width, char pad) {
    char tmp[12];
    size_t n = 0;
    /* The test comes last so that zero still produces one digit. */
    do {
        unsigned d = v % base;
        tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v);
    size_t len = 0;
    while ((int)(n + len) < width)
        out[len++] = pad;
    while (n)
        out[len++] = tmp[--n];
    return len;
}

/* Takes one entry of args for each directive, in order and without a count, so the caller must
   supply enough. Returns the length without the terminator. */
size_t format(char* out, size_t cap, const char* fmt, const uint32_t* args) {
    size_t len = 0;
    /* A step starts only while more than twelve bytes remain, which leaves room for an unpadded
       ten-digit number and the terminator. With a cap of 128, no step starts once len reaches 116,
       and the rest of the text is dropped. */
    while (*fmt && len + 12 < cap) {
        if (*fmt != '%') {
            out[len++] = *fmt++;
            continue;
        }
        fmt++;
        int width = 0;
        char pad = ' ';
        if (*fmt == '0') {
            pad = '0';
            fmt++;
        }
        while (*fmt >= '0' && *fmt <= '9')
            width = width * 10 + (*fmt++ - '0');
        switch (*fmt++) {
        case 'u':
            len += format_uint(out + len, *args++, 10, width, pad);
            break;
        case 'x':
            len += format_uint(out + len, *args++, 16, width, pad);
            break;
        case 'c':
            out[len++] = (char)*args++;
            break;
        case 's': {
            /* The argument is an index into messages, not a pointer, which lets args stay an array
               of 32-bit values. */
            const char* s = messages[*args++ % 19];
            while (*s && len + 1 < cap)
                out[len++] = *s++;
        } break;
        default:
            out[len++] = '?';
        }
    }
    out[len] = 0;
    return len;
}

/* Searches the whole table for the address before using the first free slot noted on the way, so a
   known loco does not get a second entry. Nothing clears an address again, so once 32 locos are
   held a new one gets null. */
static Loco* loco_for(uint16_t address) {
    Loco* free_slot = 0;
    for (unsigned i = 0; i < 32; i++) {
        if (locos[i].address == address)
            return &locos[i];
        if (!locos[i].address && !free_slot)
            free_slot = &locos[i];
    }
    if (free_slot) {
        free_slot->address = address;
        free_slot->speed = 0;
    }
    return free_slot;
}

/* Returns -1 for a short packet or bad checksum, -2 when the loco table is full, 0 for idle or an
   unhandled instruction, 1 for a turnout and 2 for a loco. For example, 03 3F 85 B9 XORs to zero
   and sets loco 3 to speed 5, direction 1. */
int dcc_packet(const uint8_t* p, unsigned n, event_queue* events) {
    uint8_t x = 0;
    for (unsigned i = 0; i < n; i++)
        x ^= p[i];
    if (n < 3 || x)
        return -1;
    uint16_t address;
    unsigned i;
    if (p[0] == 0xFF)
        return 0; /* idle */
    if (p[0] < 0x80) {
        address = p[0];
        i = 1;
    } else if (p[0] < 0xC0) {
        address = (uint16_t)(((p[0] & 0x3F) << 2) | ((~p[1] >> 4) & 0x07));
        /* Addresses that are equal modulo 64 share a slot, and the latest packet wins: 5 and 69
           both use slot 5. The stored address tells which one it holds. */
        Turnout* t = &turnouts[address % 64];
        t->address = address;
        t->pending = (uint8_t)(p[1] & 1);
        t->state = (uint8_t)((p[1] >> 3) & 1);
        t->changed = now_ms;
        event_push(events, 0x10000000u | address);
        return 1;
    } else {
        address = (uint16_t)(((p[0] & 0x3F) << 8) | p[1]);
        i = 2;
    }
    Loco* l = loco_for(address);
    if (!l)
        return -2;
    l->lastSeen = now_ms;
    uint8_t in = p[i];
    switch (in >> 5) {
    case 1:
        if (in == 0x3F && i + 1 < n) {
            l->speed = p[i + 1] & 0x7F;
            l->direction = p[i + 1] >> 7;
        }
        break;
    case 2:
    case 3:
        l->direction = (in >> 5) & 1;
        /* Bit 4 is the lowest speed bit, below the four in the low nibble: 0x74 gives 4 * 2 + 1 =
           9, with direction 1. */
        l->speed = (uint8_t)(((in & 0x0F) << 1) | ((in >> 4) & 1));
        break;
    case 4:
        l->functions[0] = in & 0x1F;
        break;
    case 5:
        l->functions[(in & 0x10) ? 2 : 1] = in & 0x0F;
        break;
    case 6:
        if (i + 1 < n)
            l->functions[3] = p[i + 1];
        break;
    case 7:
        /* The top four bits tag the kind of event; the address starts at bit 8 to leave the low
           byte for the instruction. */
        event_push(events, 0x20000000u | ((uint32_t)address << 8) | in);
        break;
    default:
        event_push(events, 0x30000000u | address);
        return 0;
    }
    return 2;
}

/* A string shorter than the prefix fails at its terminator, so nothing beyond it is read. */
static int starts_with(const char* s, const char* prefix) {
    while (*prefix)
        if (*s++ != *prefix++)
            return 0;
    return 1;
}

/* Moves the caller's pointer past the digits. No digits gives 0, and large values wrap modulo
   2^32. */
static uint32_t parse_number(const char** s) {
    uint32_t v = 0;
    while (**s >= '0' && **s <= '9')
        v = v * 10 + (uint32_t)(*(*s)++ - '0');
    return v;
}

/* Requests are matched by prefix only, so whatever follows the number is ignored. The return value
   is the reply length from format. */
int http_request(const char* req, char* reply, size_t cap) {
    uint32_t args[4] = {0};
    if (starts_with(req, "GET /set?id=sys&key=log&value=bcast")) {
        args[0] = 18;
        return (int)format(reply, cap, "HTTP/1.1 200 OK\r\n\r\n%s\r\n", args);
    }
    if (starts_with(req, "GET /loco?addr=")) {
        const char* s = req + 15;
        /* Asking about an unknown loco claims a slot for it, just as a packet does; the 503 reply
           means the table is full. */
        Loco* l = loco_for((uint16_t)parse_number(&s));
        if (!l)
            return (int)format(reply, cap, "HTTP/1.1 503 Busy\r\n\r\n", args);
        args[0] = l->address;
        args[1] = l->speed;
        args[2] = l->direction;
        args[3] = l->functions[0];
        return (int)format(reply, cap,
                           "HTTP/1.1 200 OK\r\n\r\n{\"addr\":%u,\"speed\":%u,\"dir\":%u,\"f\":%02x}", args);
    }
    if (starts_with(req, "GET /turnout?addr=")) {
        const char* s = req + 18;
        Turnout* t = &turnouts[parse_number(&s) % 64];
        args[0] = t->address;
        args[1] = t->state;
        /* Unsigned subtraction keeps the age right when the millisecond counter wraps. */
        args[2] = now_ms - t->changed;
        return (int)format(reply, cap, "HTTP/1.1 200 OK\r\n\r\n{\"addr\":%u,\"state\":%u,\"age\":%u}", args);
    }
    args[0] = 8;
    return (int)format(reply, cap, "HTTP/1.1 404 Not Found\r\n\r\n%s", args);
}

static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* The output needs four characters for every three input bytes or part of them, plus the
   terminator. The single byte 0x4D gives TQ==. */
size_t base64_encode(const uint8_t* in, size_t n, char* out) {
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v =
            (uint32_t)in[i] << 16 | (i + 1 < n ? (uint32_t)in[i + 1] << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
        out[o++] = b64[v >> 18 & 63];
        out[o++] = b64[v >> 12 & 63];
        out[o++] = i + 1 < n ? b64[v >> 6 & 63] : '=';
        out[o++] = i + 2 < n ? b64[v & 63] : '=';
    }
    out[o] = 0;
    return o;
}

static int b64_value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

/* Stops at the first '=' or the terminator and returns the byte count, or -1 on a foreign
   character, by which time earlier bytes are already in out. Left-over bits are dropped: TQ
   collects 12 bits, emits 0x4D and discards four. */
long base64_decode(const char* in, uint8_t* out) {
    long o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (; *in && *in != '='; in++) {
        int v = b64_value(*in);
        if (v < 0)
            return -1;
        acc = acc << 6 | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = (uint8_t)(acc >> bits);
        }
    }
    return o;
}

/* Reads the block as big-endian words and adds the result to the incoming state, so successive
   calls chain blocks. */
void mix(uint32_t state[8], const uint8_t block[64]) {
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | block[4 * i + 3];
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int r = 0; r < 64; r++) {
        uint32_t x = w[r & 15] + (uint32_t)r * 0x9E3779B9u;
        uint32_t t1 = h + ((e >> 6 | e << 26) ^ (e >> 11 | e << 21)) + ((e & f) ^ (~e & g)) + x;
        uint32_t t2 = ((a >> 2 | a << 30) ^ (a >> 13 | a << 19)) + ((a & b) ^ (a & c) ^ (b & c));
        /* The order counts: each variable takes its neighbour's value before that neighbour is
           overwritten. */
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
        /* Replaces the word just used, so the sixteen words serve as a rolling schedule for all 64
           rounds. */
        w[r & 15] = x ^ (x >> 3) ^ w[(r + 9) & 15];
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

typedef struct {
    const char* key;
    uint8_t kind;
    uint16_t min, max;
    uint16_t value;
} Setting;
static Setting settings[] = {
    {"address", 0, 1, 10239, 3}, {"acceleration", 0, 0, 255, 8}, {"deceleration", 0, 0, 255, 6},
    {"vmax", 0, 1, 255, 200},    {"vmid", 0, 1, 255, 100},       {"railcom", 1, 0, 1, 1},
    {"log", 2, 0, 2, 0},         {"wifi_channel", 0, 1, 13, 6},  {"turnout_pulse", 0, 10, 2000, 250},
    {"brake_mode", 0, 0, 3, 1},
};

/* Returns 1 when stored, -1 when out of range and 0 for an unknown key. */
int set_value(const char* key, uint32_t value) {
    for (unsigned i = 0; i < sizeof settings / sizeof settings[0]; i++) {
        const char* a = key;
        const char* b = settings[i].key;
        while (*a && *a == *b) {
            a++;
            b++;
        }
        /* Both strings must have ended here; otherwise one is merely a prefix of the other. */
        if (*a || *b)
            continue;
        /* Compared at full width before the cast, or 65537 would be stored as 1. */
        if (value < settings[i].min || value > settings[i].max)
            return -1;
        settings[i].value = (uint16_t)value;
        return 1;
    }
    return 0;
}

/* The benchmark's link command names this function as the entry symbol, so a new name has to be
   changed there too. The clock is set first because dcc_packet stamps entries with it. */
void tick(byte_queue* rx, word_queue* bits, event_queue* events, uint32_t ms) {
    now_ms = ms;
    uint8_t packet[8];
    unsigned n = 0;
    uint8_t b;
    while (byte_pop(rx, &b) && n < sizeof packet)
        packet[n++] = b;
    if (n)
        dcc_packet(packet, n, events);
    uint16_t w;
    /* Runs after the packet has been read, so these bytes wait in rx for a later call. The shift
       drops the lowest bit of each word and the cast keeps the next eight. */
    while (word_pop(bits, &w))
        byte_push(rx, (uint8_t)(w >> 1));
    uint32_t e;
    /* Also drains events queued by the packet above. The top four bits choose the message, and
       each event overwrites line, so only the last text remains. */
    while (event_pop(events, &e)) {
        uint32_t args[3] = {e >> 28, e & 0xFFFF, ms};
        format(line, sizeof line, "%s %05u at %u", args);
    }
    /* Stops a loco not heard from for more than 2000 ms but keeps its slot. The unsigned
       difference holds across a wrap: last seen at 0xFFFFFF00 and now 0x100 is 512 ms. */
    for (unsigned i = 0; i < 32; i++)
        if (locos[i].address && ms - locos[i].lastSeen > 2000u)
            locos[i].speed = 0;
}

#ifdef WITH_LIBC
/* Built with a C library as well, the image carries what firmware links in:
 * number formatting and parsing, sorting, string functions. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Compares as unsigned, so bytes above 127 sort last whether or not plain char is signed; the
   difference always fits an int. */
static int compare_bytes(const void* a, const void* b) {
    return *(const unsigned char*)a - *(const unsigned char*)b;
}

/* Sorting rearranges the characters of the formatted text in place, so out ends up in byte order
   rather than readable. Base 0 lets strtol accept hexadecimal and octal prefixes. */
int report_speed(char* out, size_t cap, const char* text, double scale) {
    double d = strtod(text, 0);
    long l = strtol(text, 0, 0);
    int n = snprintf(out, cap, "%s %g %ld %f %e", text, d * scale, l, scale, d);
    qsort(out, strlen(out), 1, compare_bytes);
    int value = 0;
    return n + sscanf(text, "%d %lf", &value, &d) + value;
}

/* These arguments format to 29 characters, well within the buffer. */
int main(void) {
    char buffer[64];
    return report_speed(buffer, sizeof buffer, "1.5", 2.0);
}
#endif

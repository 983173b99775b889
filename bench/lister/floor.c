/* The floor: the least a front-to-back lister of these archives has to do.
 *
 * Walks an ARC/PAK, LZH (header levels 0 to 2), ZIP (local headers), ZOO or
 * ARJ archive header to header, by the size fields each header holds, and
 * writes the name of every entry that has one, one a line, to standard
 * output.  It lists what tarnwick lists: the same headers are visited, and
 * an entry is named where tarnwick gives it a name (a deleted ZOO entry and
 * the ARJ archive's own header have none).  Names are written whole, an LZH
 * name with its folder in front (an LZH folder entry is named by its
 * folder); tarnwick shows their first 12 bytes.
 *
 * Two ways to get the bytes, chosen with -m:
 *   pread  one pread of HEADER_READ bytes at each header (and one more where
 *          a header is longer than that)
 *   grow   blocks read from a header on: a block that served more than one
 *          header doubles the next block (up to BLOCK_MAX), one that served a
 *          single header starts again at BLOCK_MIN
 *   fixed  blocks of BLOCK_MAX bytes from a header on, whatever the distance
 *          between headers: not a floor, but the cost of a fixed 64 KiB
 *          read-ahead on its own, for comparison
 * Built static (cc -O2 -static) so that its start-up is that of a minimal C
 * program.  With no file it exits at once; -v writes to standard error the
 * number of named and unnamed entries, of reads and of bytes read.
 * The kind comes from the file name's last three letters, as in tarnwick.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

enum { HEADER_READ = 256, BLOCK_MIN = 256, BLOCK_MAX = 64 * 1024 };

static int fd = -1;
static int grow_mode = 0;      /* 0 pread, 1 grow, 2 fixed */
static unsigned char *buf;
static size_t buf_cap;
static off_t buf_at = -1;       /* file offset of buf[0] */
static size_t buf_len;          /* bytes held */
static size_t block = BLOCK_MIN;
static unsigned headers_in_block;
static unsigned long long n_reads, n_bytes;

static void reserve(size_t n) {
    if (n <= buf_cap) return;
    size_t cap = buf_cap ? buf_cap : 4096;
    while (cap < n) cap *= 2;
    buf = realloc(buf, cap);
    if (!buf) {
        perror("floor");
        exit(2);
    }
    buf_cap = cap;
}

static void fill(off_t at, size_t n) {
    reserve(n);
    ssize_t got;
    do got = pread(fd, buf, n, at);
    while (got < 0 && errno == EINTR);
    ++n_reads;
    if (got < 0) {
        perror("floor: read");
        exit(2);
    }
    n_bytes += (unsigned long long)got;
    buf_at = at;
    buf_len = (size_t)got;
}

/* A new header starts at `at`: in pread mode it gets a read of its own. */
static void start_header(off_t at) {
    if (!grow_mode) {
        fill(at, HEADER_READ);
        return;
    }
    if (buf_at >= 0 && at >= buf_at && at + 32 <= buf_at + (off_t)buf_len) {
        ++headers_in_block;
        return;
    }
    if (grow_mode == 2) block = BLOCK_MAX;
    else if (buf_at >= 0) block = headers_in_block > 1 ? (block * 2 > BLOCK_MAX ? BLOCK_MAX : block * 2) : BLOCK_MIN;
    headers_in_block = 1;
    fill(at, block);
}

/* At least n bytes from `at` (fewer at the end of the file); *got says how
 * many the pointer has. */
static const unsigned char *need(off_t at, size_t n, size_t *got) {
    if (buf_at < 0 || at < buf_at || at + (off_t)n > buf_at + (off_t)buf_len) {
        size_t base = grow_mode ? block : HEADER_READ;
        fill(at, n > base ? n : base);
    }
    size_t have = at >= buf_at && at < buf_at + (off_t)buf_len ? (size_t)(buf_at + (off_t)buf_len - at) : 0;
    *got = have;
    return buf + (have ? at - buf_at : 0);
}

static uint32_t u16(const unsigned char *p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t u32(const unsigned char *p) { return u16(p) | u16(p + 2) << 16; }

static unsigned long long named, unnamed;

static void emit(const unsigned char *name, size_t len) {
    if (len == 0) {
        ++unnamed;
        return;
    }
    ++named;
    fwrite(name, 1, len, stdout);
    putchar('\n');
}

/* An LZH name: its folder (names ended by FFh) with "/" between and after
 * them, then the file name. */
static unsigned char joined[2 * 65536];
static void emit_lzh(const unsigned char *folder, size_t flen, const unsigned char *file, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < flen; ++i) joined[n++] = folder[i] == 0xFF ? '/' : folder[i];
    if (n && joined[n - 1] != '/') joined[n++] = '/';
    memcpy(joined + n, file, len);
    emit(joined, n + len);
}

/* Walks LZH extended headers in h[0..limit) whose first size field is at
 * `sf`: type 01h is the file name, 02h the folder. */
static void lzh_extended(const unsigned char *h, size_t limit, size_t sf, const unsigned char **file, size_t *len,
                         const unsigned char **folder, size_t *flen) {
    while (sf + 2 <= limit) {
        uint32_t size = u16(h + sf);
        size_t at = sf + 2;
        if (size < 3 || at + size > limit) return;
        if (h[at] == 0x01) *file = h + at + 1, *len = size - 3;
        if (h[at] == 0x02) *folder = h + at + 1, *flen = size - 3;
        sf = at + size - 2;
    }
}

/* Bytes before the first NUL among p[0..span), `none` when there is none. */
static size_t nul_len(const unsigned char *p, size_t span, size_t none) {
    const unsigned char *z = memchr(p, 0, span);
    return z ? (size_t)(z - p) : none;
}

static void walk_arc(void) {
    off_t p = 0;
    for (;;) {
        size_t got;
        start_header(p);
        const unsigned char *h = need(p, 29, &got);
        if (got < 2 || h[0] != 0x1A || h[1] == 0) return;
        if (got < 19) return;
        size_t nspan = got - 2 < 13 ? got - 2 : 13;
        emit(h + 2, nul_len(h + 2, nspan, nspan < 12 ? nspan : 12));
        p += (h[1] == 1 ? 25 : 29) + (off_t)u32(h + 15);
    }
}

static void walk_lzh(void) {
    off_t p = 0;
    for (;;) {
        size_t got;
        start_header(p);
        const unsigned char *h = need(p, 24, &got);
        if (got < 22 || h[2] != '-') return;
        int level = h[20];
        off_t next;
        if (level == 2) {
            size_t hlen = u16(h);
            if (hlen < 26) return;
            uint32_t csize = u32(h + 7);
            h = need(p, hlen, &got);
            if (got < hlen) return;
            /* Extended headers from 24: a 16-bit size (type, data and the
             * next size), then the type; 0 ends them. */
            const unsigned char *file = h, *folder = h;
            size_t len = 0, flen = 0;
            lzh_extended(h, hlen, 24, &file, &len, &folder, &flen);
            emit_lzh(folder, flen, file, len);
            next = p + (off_t)hlen + csize;
        } else if (level == 0 || level == 1) {
            if (h[0] == 0) return;
            size_t hlen = (size_t)h[0] + 2;
            uint32_t csize = u32(h + 7);
            size_t nlen = h[21];
            h = need(p, 22 + nlen, &got);
            if (got < 22 + nlen) return;
            const unsigned char *folder = h;
            size_t flen = 0;
            if (level == 1) {
                /* The extended headers follow the header, in the data the
                 * compressed size counts; the first one's size ends it. */
                size_t limit = hlen + (csize < 65536 ? csize : 65536);
                h = need(p, limit, &got);
                const unsigned char *file = h + 22;
                size_t len = nlen;
                lzh_extended(h, got < limit ? got : limit, hlen - 2, &file, &len, &folder, &flen);
            }
            emit_lzh(folder, flen, h + 22, nlen);
            next = p + (off_t)hlen + csize;
        } else {
            fprintf(stderr, "floor: LZH header level %d not walked\n", level);
            exit(2);
        }
        if (next <= p) return;
        p = next;
    }
}

static void walk_zip(void) {
    off_t p = 0;
    for (;;) {
        size_t got;
        start_header(p);
        const unsigned char *h = need(p, 30, &got);
        if (got < 30 || memcmp(h, "PK\3\4", 4) != 0) return;
        uint32_t flags = u16(h + 6), csize = u32(h + 18), nlen = u16(h + 26), elen = u16(h + 28);
        if ((flags & 8) || csize == 0xFFFFFFFFu) {
            fprintf(stderr, "floor: ZIP entries with a data descriptor or Zip64 sizes are not walked\n");
            exit(2);
        }
        h = need(p, 30 + nlen, &got);
        if (got < 30 + nlen) return;
        emit(h + 30, nlen);
        p += 30 + (off_t)nlen + elen + csize;
    }
}

static void walk_zoo(void) {
    size_t got;
    start_header(0);
    const unsigned char *h = need(0, 42, &got);
    if (got < 42 || u32(h + 20) != 0xFDC4A7DCu) return;
    off_t p = u32(h + 24);
    for (;;) {
        start_header(p);
        h = need(p, 56, &got);
        if (got < 56) return;
        off_t next = u32(h + 6);
        if (next == 0) return;
        emit(h + 38, h[30] == 1 ? 0 : nul_len(h + 38, 13, 12));
        if (next <= p) return;
        p = next;
    }
}

static void walk_arj(void) {
    off_t p = 0;
    for (;;) {
        size_t got;
        start_header(p);
        const unsigned char *h = need(p, 4, &got);
        if (got < 4 || h[0] != 0x60 || h[1] != 0xEA) return;
        size_t size = u16(h + 2);
        if (size == 0) return;
        h = need(p, 4 + size + 4 + 2, &got);
        if (got < 4 + size || size < 30) return;
        int type = h[10];
        uint32_t csize = u32(h + 16);
        size_t from = 4 + (size_t)h[4];
        if (type <= 1) {
            /* Up to its NUL, inside the basic header. */
            size_t span = from < 4 + size ? 4 + size - from : 0;
            emit(h + from, span ? nul_len(h + from, span, 0) : 0);
        }
        /* After the basic header: its CRC, then extended headers (16-bit
         * size, data, CRC) up to a size of 0. */
        off_t sf = p + 4 + (off_t)size + 4;
        for (;;) {
            const unsigned char *s = need(sf, 2, &got);
            if (got < 2) return;
            uint32_t n = u16(s);
            if (n == 0) break;
            sf += 2 + (off_t)n + 4;
        }
        off_t next = sf + 2 + (type == 2 ? 0 : (off_t)csize);
        if (next <= p) return;
        p = next;
    }
}

int main(int argc, char **argv) {
    int verbose = 0, opt;
    while ((opt = getopt(argc, argv, "m:v")) != -1) {
        if (opt == 'm' && strcmp(optarg, "grow") == 0) grow_mode = 1;
        else if (opt == 'm' && strcmp(optarg, "pread") == 0) grow_mode = 0;
        else if (opt == 'm' && strcmp(optarg, "fixed") == 0) grow_mode = 2, block = BLOCK_MAX;
        else if (opt == 'v') verbose = 1;
        else {
            fprintf(stderr, "usage: floor [-m pread|grow|fixed] [-v] [ARCHIVE]\n");
            return 2;
        }
    }
    if (optind >= argc) return 0;
    const char *name = argv[optind];
    size_t n = strlen(name);
    const char *ext = n >= 3 ? name + n - 3 : name;
    fd = open(name, O_RDONLY);
    if (fd < 0) {
        perror(name);
        return 2;
    }
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    if (!strcasecmp(ext, "arc") || !strcasecmp(ext, "pak")) walk_arc();
    else if (!strcasecmp(ext, "lzh")) walk_lzh();
    else if (!strcasecmp(ext, "zip")) walk_zip();
    else if (!strcasecmp(ext, "zoo")) walk_zoo();
    else if (!strcasecmp(ext, "arj")) walk_arj();
    else {
        fprintf(stderr, "floor: unknown kind: %s\n", name);
        return 2;
    }
    fflush(stdout);
    if (verbose)
        fprintf(stderr, "named %llu unnamed %llu reads %llu bytes %llu\n",
                named, unnamed, n_reads, n_bytes);
    return 0;
}

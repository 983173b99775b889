/* Drops files' pages from the page cache, so that the next program to read
 * them reads them from the disk.
 *
 *   uncache [-c] FILE...
 *
 * Each file is opened read-only and its pages are dropped with
 * posix_fadvise(POSIX_FADV_DONTNEED) over the whole file: only that file's,
 * every other cached page (the programs, their libraries) stays.  Dirty
 * pages are not written first, and the kernel keeps them; so does it pages
 * another process has mapped.
 *
 * With -c, for each file one line "FILE resident BEFORE AFTER of PAGES":
 * the pages of the file in memory before and after the drop, as mincore
 * sees them on a read-only mapping (which maps and reads nothing in).  Where
 * AFTER is not 0 the drop did not take.
 *
 * Built static, so that as hyperfine's --prepare command it costs little
 * and reads nothing but the files.  Exits 2 on an error, 0 otherwise.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Pages of the file in memory; -1 on an error. */
static long resident(int fd, off_t size, long page, long *pages) {
    *pages = (long)((size + page - 1) / page);
    if (size == 0) return 0;
    void *map = mmap(NULL, (size_t)size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return -1;
    unsigned char *vec = malloc((size_t)*pages);
    long n = -1;
    if (vec && mincore(map, (size_t)size, vec) == 0) {
        n = 0;
        for (long i = 0; i < *pages; ++i) n += vec[i] & 1;
    }
    free(vec);
    munmap(map, (size_t)size);
    return n;
}

int main(int argc, char **argv) {
    int count = 0, opt;
    while ((opt = getopt(argc, argv, "c")) != -1) {
        if (opt == 'c') count = 1;
        else {
            fprintf(stderr, "usage: uncache [-c] FILE...\n");
            return 2;
        }
    }
    if (optind >= argc) {
        fprintf(stderr, "usage: uncache [-c] FILE...\n");
        return 2;
    }
    long page = sysconf(_SC_PAGESIZE);
    int status = 0;
    for (int i = optind; i < argc; ++i) {
        const char *name = argv[i];
        int fd = open(name, O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            perror(name);
            status = 2;
            if (fd >= 0) close(fd);
            continue;
        }
        long pages = 0, before = 0, after = 0;
        if (count) before = resident(fd, st.st_size, page, &pages);
        int err = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (err) {
            fprintf(stderr, "%s: posix_fadvise: %s\n", name, strerror(err));
            status = 2;
        }
        if (count) {
            after = resident(fd, st.st_size, page, &pages);
            if (before < 0 || after < 0) {
                perror(name);
                status = 2;
            } else {
                printf("%s resident %ld %ld of %ld\n", name, before, after, pages);
            }
        }
        close(fd);
    }
    return status;
}

/* SPDX-License-Identifier: MIT */
/* The job of wavramp at its plainest, for bench/e2e.sh: read COW.WAV with
 * read(2), write its first 15044 bytes as DO.WAV with write(2). No trace, no
 * checks of the format; linked statically where that is possible. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kOutBytes = 44 + 15000 };

int main(void) {
    int in = open("COW.WAV", O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return 1;
    size_t size = (size_t)st.st_size;
    char* buf = malloc(size + 1);
    if (buf == NULL) return 1;
    size_t got = 0;
    while (got < size) {
        ssize_t r = read(in, buf + got, size - got);
        if (r <= 0) break;
        got += (size_t)r;
    }
    close(in);
    int out = open("DO.WAV", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    size_t n = got < kOutBytes ? got : kOutBytes;
    size_t put = 0;
    // cppcheck-suppress knownConditionTrueFalse ; it takes got, the bytes read, as 0
    while (put < n) {
        ssize_t w = write(out, buf + put, n - put);
        if (w <= 0) break;
        put += (size_t)w;
    }
    close(out);
    free(buf);
    return 0;
}

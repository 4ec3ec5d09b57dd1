/* What a buffer's fresh pages cost, the ways the memory path could take them (Linux):
 *
 *   qx_page_cost MODE BYTES [STEP]
 *
 * copies BYTES into a buffer taken as MODE says and prints the milliseconds of taking it
 * (with the copy) and of freeing it:
 *   fault      fresh pages, one fault a page as the copy writes them
 *   prepare    fresh pages prepared STEP bytes at a time (MADV_POPULATE_WRITE), each step then
 *              copied into; STEP 0 prepares the whole buffer first
 *   kept       pages already in place, as a kept buffer's are (the second of two copies)
 *   lazy       a kept buffer given back lazily (MADV_FREE) and written again
 *   large      fresh pages advised large (MADV_HUGEPAGE), faulted as written
 *   large-prepared  the same, prepared in one call first
 *   memfd      the bytes written into a memory file, then mapped whole */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

static char *fresh(size_t bytes) {
  char *buffer = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) {
    perror("mmap");
    exit(1);
  }
  return buffer;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: qx_page_cost fault|prepare|kept|lazy|large|large-prepared|memfd BYTES [STEP]\n");
    return 2;
  }
  const char *mode = argv[1];
  const size_t bytes = (size_t)atol(argv[2]), step = argc > 3 ? (size_t)atol(argv[3]) : 0;
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  char *source = malloc(bytes);
  if (!source) return 1;
  memset(source, 'a', bytes);
  char *buffer = NULL;
  if (!strcmp(mode, "kept") || !strcmp(mode, "lazy")) {
    buffer = fresh(bytes);
    memcpy(buffer, source, bytes);
    if (!strcmp(mode, "lazy")) madvise(buffer, bytes, MADV_FREE);
  }
  const double begin = now();
  if (!strcmp(mode, "fault")) {
    buffer = fresh(bytes);
    memcpy(buffer, source, bytes);
  } else if (!strcmp(mode, "prepare")) {
    buffer = fresh(bytes);
    const size_t each = step ? (step + page - 1) / page * page : bytes;
    for (size_t at = 0; at < bytes; at += each) {
      const size_t count = bytes - at < each ? bytes - at : each;
      madvise(buffer + at, count, MADV_POPULATE_WRITE);
      memcpy(buffer + at, source + at, count);
    }
  } else if (!strcmp(mode, "kept") || !strcmp(mode, "lazy")) {
    memcpy(buffer, source, bytes);
  } else if (!strcmp(mode, "large") || !strcmp(mode, "large-prepared")) {
    buffer = fresh(bytes);
    madvise(buffer, bytes, MADV_HUGEPAGE);
    if (!strcmp(mode, "large-prepared")) madvise(buffer, bytes, MADV_POPULATE_WRITE);
    memcpy(buffer, source, bytes);
  } else if (!strcmp(mode, "memfd")) {
    const int file = memfd_create("qx_page_cost", MFD_CLOEXEC);
    for (size_t at = 0; at < bytes;) {
      const ssize_t written = write(file, source + at, bytes - at);
      if (written <= 0) return 1;
      at += (size_t)written;
    }
    buffer = mmap(NULL, bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, file, 0);
    close(file);
    if (buffer == MAP_FAILED) return 1;
  } else {
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }
  const double taken = now();
  munmap(buffer, bytes);
  printf("%s: taken and copied %.2f ms, freed %.2f ms\n", mode, taken - begin, now() - taken);
  free(source);
  return 0;
}

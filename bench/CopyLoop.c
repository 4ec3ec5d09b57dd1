/* The floor every whole-process run is measured against: read a file and write it to another in
 * 64 KiB pieces, nothing else.   qx_copyloop INPUT OUTPUT */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char buffer[64 * 1024];
  if (argc != 3) {
    fprintf(stderr, "usage: qx_copyloop INPUT OUTPUT\n");
    return 2;
  }
  int in = open(argv[1], O_RDONLY);
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) {
    perror("open");
    return 1;
  }
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) return 1;
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, (size_t)(n - done));
      if (w <= 0) return 1;
      done += w;
    }
  }
  return close(out) == 0 && close(in) == 0 ? 0 : 1;
}

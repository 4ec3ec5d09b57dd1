/* What the Windows sort keys of a variables file's names cost by themselves: the one
 * LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE) call the DLL makes for each
 * name it is given, timed alone, as a floor under the DLL's set-up for that file.
 *
 *   qx_sortkey_cost FILE        (FILE holds one NAME=VALUE a line; built for Windows only)
 *
 * Prints the seconds the calls took and their count. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: qx_sortkey_cost FILE\n");
    return 2;
  }
  FILE *f = fopen(argv[1], "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0) return 1;
  const long length = ftell(f);
  rewind(f);
  char *text = malloc((size_t)length + 1);
  if (!text || fread(text, 1, (size_t)length, f) != (size_t)length) return 1;
  fclose(f);
  char key[4096];
  long calls = 0;
  LARGE_INTEGER begin, end, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  for (char *line = text; line < text + length;) {
    char *stop = memchr(line, '\n', (size_t)(text + length - line));
    if (!stop) stop = text + length;
    char *eq = memchr(line, '=', (size_t)(stop - line));
    if (eq && eq > line) {
      /* The DLL lowers A to Z first; the names here are lower case already. */
      if (LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, line,
                       (int)(eq - line), key, (int)sizeof key) == 0)
        return 1;
      calls++;
    }
    line = stop + 1;
  }
  QueryPerformanceCounter(&end);
  printf("sortkeys %.6f calls %ld\n", (double)(end.QuadPart - begin.QuadPart) / frequency.QuadPart,
         calls);
  free(text);
  return 0;
}

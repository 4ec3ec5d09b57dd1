/* A plain C host of the library for whole-process runs while no command-line tool is built, and
 * for counting what host streams are asked:
 *
 *   qx_merge_host [--start S --end E] [--vars FILE] [--streams | --memory] [--time] [--repeat N]
 *                 TEMPLATE -o OUTPUT
 *
 * FILE holds one NAME=VALUE a line. Without --streams or --memory the library opens both files
 * itself (srcFile/dstFile); with --streams the files are handed over as host streams
 * (srcStream/dstStream) and the calls made on them are counted and printed to stderr; with
 * --memory the template is read into memory and merged as text (srcText) into memory
 * (dstMemory), and the result written out. With --time it prints to stderr the seconds that
 * setting the variables (SetVarsRT) and the merge (MergeRT) took: the same figures from the
 * Linux library and from the Windows DLL under Wine, whose start-up they leave out. With
 * --repeat the merge is made N times over, as a host that merges one text after another does,
 * and --time prints the median of the N merges. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qelsorbx.h"

#ifdef _WIN32
#include <windows.h>
static double now(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart / (double)frequency.QuadPart;
}
#else
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
#endif

typedef struct {
  FILE *file;
  long reads, writes, seeks;
  int32_t smallest_read, smallest_write; /* pieces asked for, the final one included */
} counted_stream;

static int32_t QX_CALL stream_read(void *self, void *buffer, int32_t count) {
  counted_stream *s = self;
  s->reads++;
  if (s->smallest_read == 0 || count < s->smallest_read) s->smallest_read = count;
  size_t n = fread(buffer, 1, (size_t)count, s->file);
  return ferror(s->file) ? -1 : (int32_t)n;
}

static int32_t QX_CALL stream_write(void *self, const void *buffer, int32_t count) {
  counted_stream *s = self;
  s->writes++;
  if (s->smallest_write == 0 || count < s->smallest_write) s->smallest_write = count;
  return (int32_t)fwrite(buffer, 1, (size_t)count, s->file);
}

static int64_t QX_CALL stream_seek(void *self, int64_t offset, int32_t origin) {
  counted_stream *s = self;
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  s->seeks++;
  if (fseeko(s->file, (off_t)offset, whence[origin]) != 0) return -1;
  return (int64_t)ftello(s->file);
}

static FILE *result_file;
static int result_file_ok;

static void QX_CALL on_progress(TMergeContext context, int32_t percent) {
  *(int32_t *)context = percent;
}

static void QX_CALL on_result(TMergeContext context, const char *data, int32_t length) {
  (void)context;
  result_file_ok = result_file && fwrite(data, 1, (size_t)length, result_file) == (size_t)length;
}

static char *read_file(const char *name, long *length) {
  FILE *f = fopen(name, "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0) return NULL;
  *length = ftell(f);
  rewind(f);
  char *text = malloc((size_t)*length + 1);
  if (!text || fread(text, 1, (size_t)*length, f) != (size_t)*length) return NULL;
  fclose(f);
  text[*length] = '\0';
  return text;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* Adds the time the SetVarsRT calls took to *seconds. */
static int set_vars(const char *file, double *seconds) {
  long length;
  char *text = read_file(file, &length);
  if (!text) return 0;
  const double begin = now();
  for (char *line = text; line < text + length;) {
    char *end = memchr(line, '\n', (size_t)(text + length - line));
    if (!end) end = text + length;
    char *eq = memchr(line, '=', (size_t)(end - line));
    if (eq) SetVarsRT(line, (int32_t)(eq - line), eq + 1, (int32_t)(end - eq - 1));
    line = end + 1;
  }
  *seconds += now() - begin;
  free(text);
  return 1;
}

int main(int argc, char **argv) {
  const char *start = "<<", *end = ">>", *input = NULL, *output = NULL;
  int streams = 0, memory = 0, timed = 0, repeat = 1;
  double setup = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--start") && i + 1 < argc) start = argv[++i];
    else if (!strcmp(argv[i], "--end") && i + 1 < argc) end = argv[++i];
    else if (!strcmp(argv[i], "--vars") && i + 1 < argc) {
      if (!set_vars(argv[++i], &setup)) {
        fprintf(stderr, "cannot read %s\n", argv[i]);
        return 1;
      }
    } else if (!strcmp(argv[i], "--streams")) streams = 1;
    else if (!strcmp(argv[i], "--time")) timed = 1;
    else if (!strcmp(argv[i], "--memory")) memory = 1;
    else if (!strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = atoi(argv[++i]);
    else if (!strcmp(argv[i], "-o") && i + 1 < argc) output = argv[++i];
    else input = argv[i];
  }
  if (!input || !output || (streams && memory) || repeat < 1 || (streams && repeat > 1)) {
    fprintf(stderr, "usage: qx_merge_host [--start S --end E] [--vars FILE] [--streams | --memory] "
                    "[--time] [--repeat N] TEMPLATE -o OUTPUT\n");
    return 2;
  }
  int32_t percent = -1;
  counted_stream in = {0}, out = {0};
  TMergeStream source = {&in, stream_read, stream_write, stream_seek};
  TMergeStream target = {&out, stream_read, stream_write, stream_seek};
  if (streams) {
    in.file = fopen(input, "rb");
    out.file = fopen(output, "wb");
    if (!in.file || !out.file) {
      perror("fopen");
      return 1;
    }
    setvbuf(in.file, NULL, _IONBF, 0);
    setvbuf(out.file, NULL, _IONBF, 0);
  }
  char *text = NULL;
  long text_length = 0;
  if (memory) {
    text = read_file(input, &text_length);
    result_file = fopen(output, "wb");
    if (!text || text_length > INT32_MAX || !result_file) {
      fprintf(stderr, "cannot read %s or write %s\n", input, output);
      return 1;
    }
  }
  TMergeSourceKind source_kind = memory ? srcText : streams ? srcStream : srcFile;
  TMergeTargetKind target_kind = memory ? dstMemory : streams ? dstStream : dstFile;
  double *merges = malloc(sizeof(double) * (size_t)repeat);
  if (!merges) return 1;
  TMergeStatus status = msOk;
  int runs = 0;
  for (; runs < repeat && status == msOk; runs++) {
    if (memory) rewind(result_file);
    const double merge_begin = now();
    status = MergeRT(
        source_kind, target_kind, start, (int32_t)strlen(start), end, (int32_t)strlen(end), text,
        (int32_t)text_length, input, (int32_t)strlen(input), output, (int32_t)strlen(output),
        &source, &target, (TMergeContext)&percent, on_progress, NULL, on_result);
    merges[runs] = now() - merge_begin;
  }
  qsort(merges, (size_t)runs, sizeof(double), by_value);
  if (timed) fprintf(stderr, "setup %.6f merge %.6f\n", setup, merges[(runs - 1) / 2]);
  free(merges);
  free(text);
  const int result_written = !memory || (fclose(result_file) == 0 && result_file_ok);
  if (streams) {
    fclose(in.file);
    fclose(out.file);
    fprintf(stderr,
            "input: %ld reads (smallest %d bytes), %ld seeks; output: %ld writes (smallest %d "
            "bytes), %ld seeks\n",
            in.reads, in.smallest_read, in.seeks, out.writes, out.smallest_write, out.seeks);
  }
  if (status != msOk) {
    const char *message;
    int32_t length;
    LastErrorRT(&message, &length);
    fprintf(stderr, "merge failed (%d): %s\n", status, message);
    return 1;
  }
  if (!result_written) {
    fprintf(stderr, "cannot write %s\n", output);
    return 1;
  }
  return percent == 100 ? 0 : 1;
}

/* Runs a program with an environment of exactly the variables in a NAME=VALUE file, built in one
 * pass: a shell that exports 100,000 variables one by one takes minutes, and glibc's setenv
 * scans the environment on every call.   qx_envexec VARS PROGRAM [ARG...] */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: qx_envexec VARS PROGRAM [ARG...]\n");
    return 2;
  }
  FILE *f = fopen(argv[1], "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0) {
    perror(argv[1]);
    return 1;
  }
  long length = ftell(f);
  rewind(f);
  char *text = malloc((size_t)length + 1);
  if (!text || fread(text, 1, (size_t)length, f) != (size_t)length) return 1;
  text[length] = '\0';
  size_t lines = 1;
  for (long i = 0; i < length; i++) lines += text[i] == '\n';
  char **env = calloc(lines + 1, sizeof *env);
  if (!env) return 1;
  size_t n = 0;
  for (char *line = strtok(text, "\n"); line; line = strtok(NULL, "\n"))
    if (strchr(line, '=')) env[n++] = line;
  execvpe(argv[2], argv + 2, env);
  perror(argv[2]);
  return 127;
}

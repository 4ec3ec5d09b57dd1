/* The file system's floor for a batch of one file per record: creates and writes the same files
 * as the merge, from contents already made, and does nothing else.
 *
 *   qx_createfiles FOLDER LIST [tmpfile]
 *
 * LIST holds one record a line: the file's name in FOLDER, a tab, and its size in bytes; every
 * file is written with that many bytes. Plain: open with O_CREAT | O_EXCL, write, close. With
 * "tmpfile": an unnamed file (O_TMPFILE), written, then linked at its name (linkat), which is
 * what a file that appears only whole costs. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: qx_createfiles FOLDER LIST [tmpfile]\n");
        return 2;
    }
    const int unnamed = argc > 3 && strcmp(argv[3], "tmpfile") == 0;
    FILE *list = fopen(argv[2], "r");
    if (!list || (mkdir(argv[1], 0777) != 0 && access(argv[1], W_OK) != 0)) {
        perror(argv[1]);
        return 1;
    }
    const int folder = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    static char bytes[1 << 20];
    memset(bytes, 'x', sizeof bytes);
    char line[4096];
    while (fgets(line, sizeof line, list)) {
        char *tab = strchr(line, '\t');
        if (!tab) continue;
        *tab = '\0';
        size_t size = strtoul(tab + 1, NULL, 10);
        if (size > sizeof bytes) size = sizeof bytes;
        const int fd = unnamed ? openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666)
                               : openat(folder, line, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        int failed = fd < 0 || write(fd, bytes, size) != (ssize_t)size;
        if (!failed && unnamed && linkat(fd, "", folder, line, AT_EMPTY_PATH) != 0) {
            /* Linking the descriptor itself takes a privilege on older kernels. */
            char self[64];
            snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
            failed = linkat(AT_FDCWD, self, folder, line, AT_SYMLINK_FOLLOW) != 0;
        }
        if (failed || close(fd) != 0) {
            perror(line);
            return 1;
        }
    }
    return 0;
}

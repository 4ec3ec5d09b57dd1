/*
 * Gives the test hosts one set of file helpers over two systems: portable stdio code first, then a
 * Windows and a POSIX version of the rest. qx_scratch_create has to succeed first, because it
 * fills the static scratch path that qx_scratch_path builds on and qx_scratch_remove deletes.
 * Locks are heap objects that own an open handle until qx_unlock_file closes it.
 */
#ifndef _WIN32
#  define _DEFAULT_SOURCE /* mkdtemp, flock */
/* Must come before the first system header to take effect; it makes off_t 64 bits wide, so a hole
   beyond 2 GB also works on 32-bit systems. */
#  define _FILE_OFFSET_BITS 64
#endif
#include "qx_files.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dirent.h>
#  include <fcntl.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#define QX_PATH_MAX 1024

static char scratch[QX_PATH_MAX];

const char *qx_scratch_path(const char *name) {
    static char paths[8][2 * QX_PATH_MAX];
    static int next;
    /* The ninth call reuses the first buffer, so a path needed for longer must be copied. */
    char *path = paths[next++ % 8];
    snprintf(path, 2 * QX_PATH_MAX, "%s/%s", scratch, name);
    return path;
}

int qx_file_exists(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file) fclose(file);
    return file != NULL;
}

int qx_write_file(const char *path, const void *data, size_t len) {
    FILE *file = fopen(path, "wb");
    if (!file) return -1;
    const size_t written = fwrite(data, 1, len, file);
    /* fclose comes first in the condition so the file is closed even after a short write; it also
       reports errors that show up only when buffered data is flushed. */
    return (fclose(file) == 0 && written == len) ? 0 : -1;
}

char *qx_read_file(const char *path, size_t *len) {
    FILE *file = fopen(path, "rb");
    /* On this return *len is left as it was. */
    if (!file) return NULL;
    size_t size = 0;
    size_t capacity = 4096;
    /* The extra byte is room for the terminating zero when the content fills the capacity exactly. */
    char *data = malloc(capacity + 1);
    size_t n;
    while (data && (n = fread(data + size, 1, capacity - size, file)) > 0) {
        size += n;
        /* Growing as soon as the buffer is full keeps the next fread count above zero; a count of
           zero would look like the end of the file. A file of 5000 bytes fills 4096, doubles to
           8192 and reads the other 904. */
        if (size == capacity) {
            char *grown = realloc(data, 2 * capacity + 1);
            /* A failed realloc leaves the old block allocated, so it is freed here; the null data
               then ends the loop and becomes the result. */
            if (!grown) free(data);
            data = grown;
            capacity *= 2;
        }
    }
    fclose(file);
    if (data) data[size] = '\0';
    *len = size;
    return data;
}

#ifdef _WIN32

struct qx_file_lock { HANDLE handle; };

int qx_scratch_create(void) {
    char base[MAX_PATH];
    if (!GetTempPathA(MAX_PATH, base)) return -1;
    /* CreateDirectoryA fails on an existing name, so the counter moves past folders left by an
       earlier process with the same id. The base path already ends in a backslash, hence no
       separator in the format. */
    for (unsigned i = 0; i < 1000; ++i) {
        snprintf(scratch, sizeof scratch, "%sqx-iface-%lu-%u", base,
                 (unsigned long)GetCurrentProcessId(), i);
        if (CreateDirectoryA(scratch, NULL)) return 0;
    }
    return -1;
}

/* Contents go first, depth first, since RemoveDirectoryA removes only an empty directory. Failures
   are ignored, so whatever cannot be deleted stays. */
static void remove_tree(const char *dir) {
    char pattern[QX_PATH_MAX];
    WIN32_FIND_DATAA entry;
    snprintf(pattern, sizeof pattern, "%s\\*", dir);
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!strcmp(entry.cFileName, ".") || !strcmp(entry.cFileName, "..")) continue;
            char path[QX_PATH_MAX];
            snprintf(path, sizeof path, "%s\\%s", dir, entry.cFileName);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(path);
            else DeleteFileA(path);
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryA(dir);
}

int qx_make_dir(const char *path) { return CreateDirectoryA(path, NULL) ? 0 : -1; }

void qx_remove_file(const char *path) { DeleteFileA(path); }

qx_file_lock *qx_lock_file(const char *path) {
    /* Share mode 0 makes this open fail while another handle has the file open, and makes other
       opens fail while this one lasts. */
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return NULL;
    qx_file_lock *lock = malloc(sizeof *lock);
    if (!lock) {
        CloseHandle(handle);
        return NULL;
    }
    lock->handle = handle;
    return lock;
}

void qx_unlock_file(qx_file_lock *lock) {
    if (!lock) return;
    CloseHandle(lock->handle);
    free(lock);
}

int qx_write_sparse_file(const char *path, int64_t hole, const void *tail, size_t len) {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    DWORD ignored;
    /* The result is ignored on purpose: without sparse support the file still reads as zeros up to
       the tail, it just takes up the space. */
    DeviceIoControl(handle, FSCTL_SET_SPARSE, NULL, 0, NULL, 0, &ignored, NULL);
    LARGE_INTEGER offset;
    offset.QuadPart = hole;
    DWORD written = 0;
    /* Writing beyond the end extends the file: a hole of 10 and a tail of 3 bytes give 13 bytes. */
    const int ok = SetFilePointerEx(handle, offset, NULL, FILE_BEGIN) &&
                   WriteFile(handle, tail, (DWORD)len, &written, NULL) && written == len;
    return (CloseHandle(handle) && ok) ? 0 : -1;
}

#else

struct qx_file_lock { int fd; };

int qx_scratch_create(void) {
    const char *base = getenv("TMPDIR");
    snprintf(scratch, sizeof scratch, "%s/qx-iface-XXXXXX", base && *base ? base : "/tmp");
    return mkdtemp(scratch) ? 0 : -1;
}

static void remove_tree(const char *dir) {
    DIR *listing = opendir(dir);
    if (listing) {
        struct dirent *entry;
        while ((entry = readdir(listing)) != NULL) {
            if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
            char path[QX_PATH_MAX];
            snprintf(path, sizeof path, "%s/%s", dir, entry->d_name);
            struct stat info;
            /* lstat does not follow symbolic links, so a link to a directory is unlinked itself
               and the directory it points to keeps its contents. */
            if (lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) remove_tree(path);
            else unlink(path);
        }
        closedir(listing);
    }
    rmdir(dir);
}

int qx_make_dir(const char *path) { return mkdir(path, 0777); }

void qx_remove_file(const char *path) { unlink(path); }

qx_file_lock *qx_lock_file(const char *path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return NULL;
    qx_file_lock *lock = malloc(sizeof *lock);
    /* LOCK_NB makes a held lock fail at once instead of blocking the test. flock locks belong to
       the open file description, so one held through another open in this same process conflicts
       too. */
    if (!lock || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        free(lock);
        close(fd);
        return NULL;
    }
    lock->fd = fd;
    return lock;
}

void qx_unlock_file(qx_file_lock *lock) {
    if (!lock) return;
    /* Closing the only descriptor of this open also releases the flock. */
    close(lock->fd);
    free(lock);
}

int qx_write_sparse_file(const char *path, int64_t hole, const void *tail, size_t len) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    /* ftruncate extends the new file to the hole's length without writing data, and pwrite puts
       the tail right behind it; a short write counts as failure. */
    const int ok = ftruncate(fd, (off_t)hole) == 0 && pwrite(fd, tail, len, (off_t)hole) == (ssize_t)len;
    return (close(fd) == 0 && ok) ? 0 : -1;
}

#endif

/* Clearing the path makes a second call do nothing. */
void qx_scratch_remove(void) {
    if (scratch[0]) remove_tree(scratch);
    scratch[0] = '\0';
}

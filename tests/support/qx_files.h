/* The file-system helpers of the C test hosts: a scratch folder, whole-file reads and writes,
 * and holding a file locked through a handle of the test's own. Everything system-specific of
 * the hosts lives here and in qx_loader.c. */
#ifndef QX_FILES_H
#define QX_FILES_H

#include <stddef.h>
#include <stdint.h>

/* Creates a fresh scratch folder; returns 0 on success. */
int qx_scratch_create(void);
/* Removes the scratch folder and everything in it. */
void qx_scratch_remove(void);
/* The path of Name inside the scratch folder, in one of a few rotating static buffers. */
const char *qx_scratch_path(const char *name);

int qx_make_dir(const char *path);
/* Removes a file if it exists. */
void qx_remove_file(const char *path);
int qx_file_exists(const char *path);
/* Replaces the file's content with Len bytes; returns 0 on success. */
int qx_write_file(const char *path, const void *data, size_t len);
/* The whole content in a fresh allocation (zero-terminated, for the caller to free), or null if
 * the file cannot be read. */
char *qx_read_file(const char *path, size_t *len);

/* Writes a file of Hole zero bytes followed by Len bytes of Tail, leaving the zeros unwritten
 * (a sparse file where the file system has them); returns 0 on success. */
int qx_write_sparse_file(const char *path, int64_t hole, const void *tail, size_t len);

/* A file held open under an exclusive lock (POSIX: flock) or with no sharing (Windows), the way
 * another program holding it would. */
typedef struct qx_file_lock qx_file_lock;
qx_file_lock *qx_lock_file(const char *path);
void qx_unlock_file(qx_file_lock *lock);

#endif

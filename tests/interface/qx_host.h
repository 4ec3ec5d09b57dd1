/* A recording host for the interface tests: callbacks that log what the library hands them,
 * a host stream over memory that can fail or abort on demand, and a merge call with defaults. */
#ifndef QX_HOST_H
#define QX_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "qx_check.h"
#include "qx_loader.h"

typedef struct qx_buf {
    char *data;
    size_t len;
    size_t cap;
} qx_buf;

void buf_append(qx_buf *buf, const void *data, size_t len);
void buf_free(qx_buf *buf);

enum qx_abort_point { ABORT_NEVER, ABORT_IN_PROGRESS, ABORT_IN_LOOKUP, ABORT_IN_RESULT };

typedef struct host {
    /* What OnLookup answers through LookupAnswerRT; null: it returns without answering. */
    const char *answer;
    /* The callback that calls AbortMergeRT, on its abort_on_call-th call (1 = the first). */
    int abort_point;
    int abort_on_call;
    const char *abort_message;

    qx_buf progress; /* the int32_t values reported, in order */
    qx_buf asked;    /* each name asked: its int32_t length, then its bytes */
    int lookup_calls;
    qx_buf result;
    int result_calls;
    /* Set when a callback got another context, a null pointer, or bytes not followed by a zero byte. */
    int bad_arguments;
} host;

void host_init(host *h);
void host_free(host *h);

void QX_CALL host_progress(TMergeContext context, int32_t percent);
void QX_CALL host_lookup(TMergeContext context, const char *name, int32_t len);
void QX_CALL host_result(TMergeContext context, const char *data, int32_t len);

/* Whether the progress reports were exactly Want; prints them if not. */
int progress_is(const host *h, size_t count, const int32_t *want);
/* Whether the reports run from 0 to 100, never decrease and end with 100. */
int progress_well_formed(const host *h);
/* Whether the names asked were exactly the Count zero-terminated names of Want. */
int asked_is(const host *h, size_t count, const char *const *want);

/* A host stream over memory. Reads deliver nothing at or past read_limit: a short read there,
 * or -1 with read_fails_negative. Writes take nothing past write_limit: a short write, or -1
 * with write_fails_negative. A limit of -1 means none. */
typedef struct mem_stream {
    TMergeStream ops;
    qx_buf data;
    int64_t pos;
    int64_t read_limit;
    int read_fails_negative;
    int64_t write_limit;
    int write_fails_negative;
    int seek_fails;    /* every Seek returns -1 */
    int abort_on_read; /* the Read call (1 = the first) that calls AbortMergeRT; 0: none */
    const char *abort_message;
    int read_calls;
} mem_stream;

void mem_stream_init(mem_stream *s, const void *data, size_t len);
void mem_stream_free(mem_stream *s);

/* One MergeRT call. Null delimiters stand for "<<" and ">>". A length of 0 with a non-null
 * string takes its strlen; templates and delimiters with zero bytes give their length. */
typedef struct merge_call {
    TMergeSourceKind source;
    TMergeTargetKind target;
    const char *start;
    int32_t start_len;
    const char *end;
    int32_t end_len;
    const char *text;
    int32_t text_len;
    const char *source_file;
    const char *target_file;
    mem_stream *in;
    mem_stream *out;
} merge_call;

/* Runs the merge with H's callbacks and H as the context. */
TMergeStatus run_merge(host *h, const merge_call *call);

/* Whether Status and LastErrorRT are WantStatus with exactly the message WantMessage (Len bytes);
 * prints what differs. */
int failed_with(TMergeStatus status, TMergeStatus want_status, const char *want_message, size_t len);
#define FAILED_WITH(status, want_status, message) failed_with((status), (want_status), (message), qx_strlen_(message))

/* Checks that the file holds exactly the Len bytes of Want (a missing file holds nothing). */
int check_file_(const char *path, const char *want, size_t len, const char *file, int line);
#define CHECK_FILE_BYTES(path, want, len) check_file_((path), (want), (len), __FILE__, __LINE__)
#define CHECK_FILE(path, want) CHECK_FILE_BYTES((path), (want), qx_strlen_(want))

/* Whether no handle of the library holds the file any more: another handle can lock it. */
int file_released(const char *path);

/* Sets the variable Name (zero-terminated) to Value (zero-terminated). */
void set_var(const char *name, const char *value);

#endif

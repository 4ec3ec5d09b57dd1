/*
 * Plays the host's side of a merge and records what the library does, so that tests can compare it
 * afterwards. run_merge passes the host as the context, and the callbacks find it there and append
 * progress, names and result to growable buffers, answering or aborting as the test has set. An
 * in-memory stream stands in for host input and output, with limits that make it fail at a chosen
 * byte. A host or stream must be initialised before the merge and freed once its records have been
 * compared.
 */
#include "qx_host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qx_files.h"

/* Keeps a zero byte after the content that len does not count. The capacity doubles until both
   fit: 60 bytes in 64 plus 10 more need 71, so it becomes 128. Even an empty append allocates, so
   data is not null afterwards. The source must not lie inside the buffer, since growing may move
   it. */
void buf_append(qx_buf *buf, const void *data, size_t len) {
    if (buf->len + len + 1 > buf->cap) {
        size_t cap = buf->cap ? buf->cap : 64;
        while (cap < buf->len + len + 1) cap *= 2;
        char *grown = realloc(buf->data, cap);
        if (!grown) {
            fputs("out of memory in the test host\n", stdout);
            exit(2);
        }
        buf->data = grown;
        buf->cap = cap;
    }
    if (len) memcpy(buf->data + buf->len, data, len);
    buf->len += len;
    buf->data[buf->len] = '\0';
}

void buf_free(qx_buf *buf) {
    free(buf->data);
    memset(buf, 0, sizeof *buf);
}

/* All zero means a silent host. It also means no abort, because the calls are counted from 1 and
   abort_on_call is 0. */
void host_init(host *h) { memset(h, 0, sizeof *h); }

void host_free(host *h) {
    buf_free(&h->progress);
    buf_free(&h->asked);
    buf_free(&h->result);
}

static host *host_of(TMergeContext context) { return (host *)context; }

static void abort_if_due(host *h, int point, int call) {
    if (h->abort_point == point && h->abort_on_call == call)
        qx.AbortMergeRT(h->abort_message, (int32_t)strlen(h->abort_message));
}

/* Reads the byte just past the counted ones, which must be zero. A fault is noted and stays noted,
   and the merge goes on so that the test can report it. */
static void check_counted(host *h, const char *data, int32_t len) {
    if (!data || len < 0 || data[len] != '\0') h->bad_arguments = 1;
}

void QX_CALL host_progress(TMergeContext context, int32_t percent) {
    host *h = host_of(context);
    buf_append(&h->progress, &percent, sizeof percent);
    /* The report is already stored, so the buffer's length gives the number of this call, starting
       at 1. */
    abort_if_due(h, ABORT_IN_PROGRESS, (int)(h->progress.len / sizeof percent));
}

void QX_CALL host_lookup(TMergeContext context, const char *name, int32_t len) {
    host *h = host_of(context);
    check_counted(h, name, len);
    /* Each name is stored behind its length, which keeps names with zero bytes apart and lets an
       empty name leave a trace. "c" and then "C" take 10 bytes with a four-byte length. */
    buf_append(&h->asked, &len, sizeof len);
    if (name && len > 0) buf_append(&h->asked, name, (size_t)len);
    ++h->lookup_calls;
    /* A null answer leaves the slot as it was, while an empty string is given as an answer of
       length 0. */
    if (h->answer) qx.LookupAnswerRT(h->answer, (int32_t)strlen(h->answer));
    abort_if_due(h, ABORT_IN_LOOKUP, h->lookup_calls);
}

void QX_CALL host_result(TMergeContext context, const char *data, int32_t len) {
    host *h = host_of(context);
    check_counted(h, data, len);
    if (data && len > 0) buf_append(&h->result, data, (size_t)len);
    ++h->result_calls;
    abort_if_due(h, ABORT_IN_RESULT, h->result_calls);
}

int progress_is(const host *h, size_t count, const int32_t *want) {
    const size_t got = h->progress.len / sizeof(int32_t);
    if (got == count && (count == 0 || memcmp(h->progress.data, want, count * sizeof *want) == 0))
        return 1;
    printf("  progress reported:");
    for (size_t i = 0; i < got && i < 40; ++i) {
        int32_t value;
        memcpy(&value, h->progress.data + i * sizeof value, sizeof value);
        printf(" %d", (int)value);
    }
    printf("%s\n", got > 40 ? " ..." : "");
    return 0;
}

/* Accepts values that never fall, stay within 0 to 100 and end at 100; repeats are allowed. With
   no report at all, value is still -1 and the result is 0. */
int progress_well_formed(const host *h) {
    const size_t count = h->progress.len / sizeof(int32_t);
    int32_t previous = 0;
    int32_t value = -1;
    for (size_t i = 0; i < count; ++i) {
        memcpy(&value, h->progress.data + i * sizeof value, sizeof value);
        if (value < previous || value > 100) return 0;
        previous = value;
    }
    return value == 100;
}

/* Builds the record that host_lookup would have made and compares the bytes, so order, letter case
   and repeated names all count. */
int asked_is(const host *h, size_t count, const char *const *want) {
    qx_buf expected = {0};
    for (size_t i = 0; i < count; ++i) {
        const int32_t len = (int32_t)strlen(want[i]);
        buf_append(&expected, &len, sizeof len);
        buf_append(&expected, want[i], (size_t)len);
    }
    const int same = expected.len == h->asked.len &&
                     (expected.len == 0 || memcmp(expected.data, h->asked.data, expected.len) == 0);
    if (!same) printf("  %d lookups, %d expected\n", h->lookup_calls, (int)count);
    buf_free(&expected);
    return same;
}

static int32_t QX_CALL mem_read(void *self, void *buffer, int32_t count) {
    mem_stream *s = self;
    ++s->read_calls;
    /* The abort is requested from inside the read, which still goes on to deliver its bytes. */
    if (s->abort_on_read == s->read_calls)
        qx.AbortMergeRT(s->abort_message, (int32_t)strlen(s->abort_message));
    int64_t end = (int64_t)s->data.len;
    if (s->read_limit >= 0 && s->read_limit < end) {
        /* At position 65536 with a limit of 70000, a read of 65536 bytes returns -1 in this mode;
           otherwise it delivers 4464 bytes and the next read gives 0. */
        if (s->read_fails_negative && s->pos + count > s->read_limit) return -1;
        end = s->read_limit;
    }
    int64_t n = end - s->pos;
    if (n > count) n = count;
    if (n <= 0) return 0;
    memcpy(buffer, s->data.data + s->pos, (size_t)n);
    s->pos += n;
    return (int32_t)n;
}

static int32_t QX_CALL mem_write(void *self, const void *buffer, int32_t count) {
    mem_stream *s = self;
    int64_t n = count;
    /* With a limit of 5, a write of 9 bytes at position 0 either takes 5 or returns -1 and takes
       nothing. */
    if (s->write_limit >= 0 && s->pos + n > s->write_limit) {
        if (s->write_fails_negative) return -1;
        n = s->write_limit - s->pos;
        if (n < 0) n = 0;
    }
    if (s->pos + n > (int64_t)s->data.len) {
        /* Extends the content with zeros up to the end of the write, so a gap left by seeking past
           the end reads as zeros. The new bytes are then copied over the rest. */
        const size_t grow = (size_t)(s->pos + n) - s->data.len;
        char *zeros = calloc(grow, 1);
        buf_append(&s->data, zeros, grow);
        free(zeros);
    }
    if (n > 0) memcpy(s->data.data + s->pos, buffer, (size_t)n);
    s->pos += n;
    return (int32_t)n;
}

static int64_t QX_CALL mem_seek(void *self, int64_t offset, int32_t origin) {
    mem_stream *s = self;
    const int64_t base = origin == 0 ? 0 : origin == 1 ? s->pos : (int64_t)s->data.len;
    /* A seek past the end is allowed; a refused one leaves the position alone. */
    if (s->seek_fails || origin < 0 || origin > 2 || base + offset < 0) return -1;
    s->pos = base + offset;
    return s->pos;
}

void mem_stream_init(mem_stream *s, const void *data, size_t len) {
    memset(s, 0, sizeof *s);
    /* Points back at the stream itself, so the struct must not be copied or moved after this. */
    s->ops.Self = s;
    s->ops.Read = mem_read;
    s->ops.Write = mem_write;
    s->ops.Seek = mem_seek;
    /* A limit of 0 would be a real one, so "no limit" has to be set after the memset. */
    s->read_limit = -1;
    s->write_limit = -1;
    buf_append(&s->data, data, len);
}

void mem_stream_free(mem_stream *s) { buf_free(&s->data); }

/* Replaces a null marker but keeps an empty one, which some tests pass on purpose. */
static const char *or_default(const char *s, const char *fallback) { return s ? s : fallback; }

/* A length of 0 means "measure it", so text with zero bytes inside must come with its own length. */
static int32_t length_of(const char *s, int32_t len) {
    return (s && len == 0) ? (int32_t)strlen(s) : len;
}

TMergeStatus run_merge(host *h, const merge_call *c) {
    const char *start = or_default(c->start, "<<");
    const char *end = or_default(c->end, ">>");
    return qx.MergeRT(c->source, c->target, start, length_of(start, c->start_len), end,
                      length_of(end, c->end_len), c->text, length_of(c->text, c->text_len),
                      c->source_file, length_of(c->source_file, 0), c->target_file,
                      length_of(c->target_file, 0), c->in ? &c->in->ops : NULL,
                      c->out ? &c->out->ops : NULL, (TMergeContext)h, host_progress,
                      host_lookup, host_result);
}

/* The returned status and LastErrorRT must agree. The length is compared before the bytes, which
   keeps memcmp within the message. */
int failed_with(TMergeStatus status, TMergeStatus want_status, const char *want_message, size_t len) {
    const char *message = NULL;
    int32_t message_len = -1;
    const TMergeStatus last = qx.LastErrorRT(&message, &message_len);
    const int same = status == want_status && last == want_status && message &&
                     message_len == (int32_t)len && memcmp(message, want_message, len) == 0 &&
                     message[len] == '\0';
    if (!same)
        printf("  status %d (LastErrorRT %d, \"%s\"), want %d \"%s\"\n", (int)status, (int)last,
               message ? message : "(null)", (int)want_status, want_message);
    return same;
}

int check_file_(const char *path, const char *want, size_t len, const char *file, int line) {
    size_t got_len = 0;
    char *got = qx_read_file(path, &got_len);
    const int same = qx_check_bytes_(got, got_len, want, len, file, line, path);
    free(got);
    return same;
}

/* Tries to take the lock and gives it up at once; failing to get it counts as still in use. */
int file_released(const char *path) {
    qx_file_lock *lock = qx_lock_file(path);
    qx_unlock_file(lock);
    return lock != NULL;
}

void set_var(const char *name, const char *value) {
    qx.SetVarsRT(name, (int32_t)strlen(name), value, (int32_t)strlen(value));
}

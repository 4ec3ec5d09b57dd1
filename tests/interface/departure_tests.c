/* Where the library guards or decides what a careless host would otherwise meet: bad
 * arguments, null callbacks, zero bytes in file names, a host stream standing after its start
 * or unable to seek, and stopping a merge from inside a callback. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qx_files.h"
#include "qx_host.h"
#include "qx_tests.h"

/* The merge "<<a>>" into memory, for checking what the table and the answer slot hold. */
static void expect_merge(const char *text, const char *merged, int lookups) {
    host h;
    host_init(&h);
    merge_call call = {.source = srcText, .target = dstMemory, .text = text};
    CHECK_INT(run_merge(&h, &call), msOk);
    CHECK_BYTES(h.result.data, h.result.len, merged, strlen(merged));
    CHECK_INT(h.lookup_calls, lookups);
    host_free(&h);
}

static int message_names(const char *argument) {
    const char *text = NULL;
    qx.LastErrorRT(&text, NULL);
    if (text && strstr(text, argument)) return 1;
    printf("  message \"%s\" does not name %s\n", text ? text : "(null)", argument);
    return 0;
}

enum bad_merge {
    NULL_START, NULL_END, NULL_TEXT, NULL_SOURCE_FILE, NULL_TARGET_FILE, SOURCE_KIND_3,
    SOURCE_KIND_255, TARGET_KIND_3, TARGET_KIND_255, NULL_SOURCE_STREAM, NULL_TARGET_STREAM,
    SOURCE_STREAM_WITHOUT_READ, TARGET_STREAM_WITHOUT_WRITE
};

static void bad_merge_arguments_change_nothing(void) {
    static const struct {
        enum bad_merge which;
        const char *argument;
    } cases[] = {
        {NULL_START, "StartDelim"},           {NULL_END, "EndDelim"},
        {NULL_TEXT, "SourceText"},            {NULL_SOURCE_FILE, "SourceFile"},
        {NULL_TARGET_FILE, "TargetFile"},     {SOURCE_KIND_3, "SourceKind"},
        {SOURCE_KIND_255, "SourceKind"},      {TARGET_KIND_3, "TargetKind"},
        {TARGET_KIND_255, "TargetKind"},      {NULL_SOURCE_STREAM, "SourceStream"},
        {NULL_TARGET_STREAM, "TargetStream"}, {SOURCE_STREAM_WITHOUT_READ, "SourceStream"},
        {TARGET_STREAM_WITHOUT_WRITE, "TargetStream"},
    };
    set_var("a", "1");
    qx.LookupAnswerRT("kept", 4);
    const char *out_file = qx_scratch_path("out.txt");
    for (size_t c = 0; c < QX_COUNT(cases); ++c) {
        host h;
        host_init(&h);
        mem_stream in, out;
        mem_stream_init(&in, "<<a>>", 5);
        mem_stream_init(&out, NULL, 0);
        TMergeStream in_ops = in.ops;
        TMergeStream out_ops = out.ops;
        TMergeSourceKind source = srcText;
        TMergeTargetKind target = dstFile;
        const char *start = "<<", *end = ">>", *text = "<<a>>", *source_file = "in.txt";
        const char *target_file = out_file;
        TMergeStream *in_stream = &in_ops, *out_stream = &out_ops;
        switch (cases[c].which) {
            case NULL_START: start = NULL; break;
            case NULL_END: end = NULL; break;
            case NULL_TEXT: text = NULL; break;
            case NULL_SOURCE_FILE: source_file = NULL; break;
            case NULL_TARGET_FILE: target_file = NULL; break;
            case SOURCE_KIND_3: source = 3; break;
            case SOURCE_KIND_255: source = 255; break;
            case TARGET_KIND_3: target = 3; break;
            case TARGET_KIND_255: target = 255; break;
            case NULL_SOURCE_STREAM: source = srcStream; in_stream = NULL; break;
            case NULL_TARGET_STREAM: target = dstStream; out_stream = NULL; break;
            case SOURCE_STREAM_WITHOUT_READ: source = srcStream; in_ops.Read = NULL; break;
            case TARGET_STREAM_WITHOUT_WRITE: target = dstStream; out_ops.Write = NULL; break;
        }
        const TMergeStatus status = qx.MergeRT(
            source, target, start, 2, end, 2, text, 5, source_file, 6, target_file,
            (int32_t)strlen(out_file), in_stream, out_stream, (TMergeContext)&h, host_progress,
            host_lookup, host_result);
        if (!CHECK_INT(status, msBadArgument) || !CHECK_INT(qx.LastErrorRT(NULL, NULL), msBadArgument) ||
            !CHECK(message_names(cases[c].argument)))
            printf("  case %s\n", cases[c].argument);
        CHECK(!qx_file_exists(out_file));
        CHECK_INT(in.read_calls, 0);
        CHECK_INT(out.data.len, 0);
        CHECK_INT(h.progress.len + h.asked.len + (size_t)h.result_calls, 0);
        mem_stream_free(&in);
        mem_stream_free(&out);
        host_free(&h);
    }
    expect_merge("<<a>><<b>>", "1kept", 1);
}

static void bad_counted_strings_change_nothing(void) {
    set_var("a", "1");
    qx.LookupAnswerRT("kept", 4);
    CHECK_INT(qx.SetVarsRT(NULL, 1, "2", 1), msBadArgument);
    CHECK(message_names("Name"));
    CHECK_INT(qx.SetVarsRT("a", 1, NULL, 1), msBadArgument);
    CHECK(message_names("Value"));
    CHECK_INT(qx.SetVarsRT("b", 1, NULL, 3), msBadArgument);
    CHECK_INT(qx.LookupAnswerRT(NULL, 4), msBadArgument);
    CHECK(message_names("Answer"));
    expect_merge("<<a>><<b>>", "1kept", 1);

    /* A null pointer with a length of zero or less is the empty string. */
    CHECK_INT(qx.SetVarsRT(NULL, 0, NULL, -1), msOk);
    CHECK_INT(qx.LookupAnswerRT(NULL, -7), msOk);
    expect_merge("x<<>>y<<c>>", "xy", 1);
}

static void null_callbacks_do_nothing(void) {
    const char *out_file = qx_scratch_path("out.txt");
    set_var("a", "1");
    qx.LookupAnswerRT("L", 1);
    for (TMergeTargetKind target = dstMemory; target <= dstFile; ++target) {
        CHECK_INT(qx.MergeRT(srcText, target, "<<", 2, ">>", 2, "x<<a>><<u>>y", 12, NULL, 0,
                             out_file, (int32_t)strlen(out_file), NULL, NULL, 0, NULL, NULL, NULL),
                  msOk);
    }
    CHECK_FILE(out_file, "x1Ly");
}

/* A name holding a zero byte names no file, even when the part before it does. */
static void zero_byte_in_file_names(void) {
    char in_name[1024], out_name[1024];
    const char *in_file = qx_scratch_path("in.txt");
    const char *out_file = qx_scratch_path("out.txt");
    CHECK(qx_write_file(in_file, "<<a>>", 5) == 0);
    const size_t in_len = strlen(in_file) + 2;
    const size_t out_len = strlen(out_file) + 2;
    memcpy(in_name, in_file, in_len - 2);
    memcpy(in_name + in_len - 2, "\0x", 2);
    memcpy(out_name, out_file, out_len - 2);
    memcpy(out_name + out_len - 2, "\0x", 2);

    char want[2048];
    int want_len = snprintf(want, sizeof want, "Unable to merge data because the file \"%s", in_file);
    memcpy(want + want_len, "\0x\" does not exist.", 20);
    want_len += 19;
    TMergeStatus status = qx.MergeRT(srcFile, dstMemory, "<<", 2, ">>", 2, NULL, 0, in_name,
                                     (int32_t)in_len, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL);
    CHECK(failed_with(status, msMissingFile, want, (size_t)want_len));

    for (int existing = 0; existing <= 1; ++existing) {
        if (existing) CHECK(qx_write_file(out_file, "keep", 4) == 0);
        want_len = snprintf(want, sizeof want, "Cannot create file %s", out_file);
        memcpy(want + want_len, "\0x", 2);
        want_len += 2;
        status = qx.MergeRT(srcFile, dstFile, "<<", 2, ">>", 2, NULL, 0, in_file,
                            (int32_t)strlen(in_file), out_name, (int32_t)out_len, NULL, NULL, 0,
                            NULL, NULL, NULL);
        CHECK(failed_with(status, msFileCreate, want, (size_t)want_len));
        if (existing) CHECK_FILE(out_file, "keep");
        else CHECK(!qx_file_exists(out_file));
    }
}

/* The bytes before the stream's position are not part of the template, and progress counts
 * from there: 5 of 6 bytes are consumed at the second report. */
static void input_stream_after_its_start(void) {
    set_var("a", "1");
    host h;
    host_init(&h);
    mem_stream in;
    mem_stream_init(&in, "SKIP<<a>>z", 10);
    in.pos = 4;
    merge_call call = {.source = srcStream, .target = dstMemory, .in = &in};
    CHECK_INT(run_merge(&h, &call), msOk);
    CHECK_BYTES(h.result.data, h.result.len, "1z", 2);
    CHECK(progress_is(&h, 3, (const int32_t[]){0, 83, 100}));
    CHECK_INT(in.pos, 10);
    mem_stream_free(&in);
    host_free(&h);
}

/* A host input that cannot seek, such as a pipe: it hands out its bytes in order. It counts
 * the reads made after one returned fewer bytes than asked, and notes how much the output held
 * when the reads passed half the input. Reads fail (-1) from fail_at on, or return one byte
 * more than asked with overrun. */
typedef struct pipe_stream {
    TMergeStream ops;
    const char *data;
    int64_t len, pos;
    int64_t fail_at; /* -1: never */
    int overrun;
    int ended;
    int reads_after_end;
    const mem_stream *out;
    int64_t out_at_half; /* -1 until then */
} pipe_stream;

static int32_t QX_CALL pipe_read(void *self, void *buffer, int32_t count) {
    pipe_stream *s = self;
    if (s->ended) ++s->reads_after_end;
    if (s->fail_at >= 0 && s->pos >= s->fail_at) return -1;
    if (s->overrun) return count + 1;
    const int64_t n = s->len - s->pos < count ? s->len - s->pos : count;
    memcpy(buffer, s->data + s->pos, (size_t)n);
    s->pos += n;
    if (n < count) s->ended = 1;
    if (s->out_at_half < 0 && 2 * s->pos > s->len) s->out_at_half = (int64_t)s->out->data.len;
    return (int32_t)n;
}

static TMergeStatus merge_from_pipe(host *h, pipe_stream *in, TMergeTargetKind target,
                                    TMergeStream *out) {
    return qx.MergeRT(srcStream, target, "<<", 2, ">>", 2, NULL, 0, NULL, 0, NULL, 0, &in->ops, out,
                      (TMergeContext)h, host_progress, host_lookup, host_result);
}

static char *repeated(char c, size_t count) {
    char *text = malloc(count + 1);
    memset(text, c, count);
    text[count] = '\0';
    return text;
}

/* A host input stream without Seek is read from where it stands to its end, in several pieces,
 * and merged as any input: plain text longer than a piece, a name longer than a piece, a start
 * delimiter without an end. Progress is 100 at the end only; the plain text reaches the output
 * while the input is still being read; a read after the end, or a failing or overlong read,
 * does not happen or fails the merge. */
static void input_stream_without_seek(void) {
    char *plain = repeated('p', 300000), *name = repeated('n', 70000), *tail = repeated('t', 70000);
    const size_t text_len = 3 + strlen(plain) + 5 + 2 + strlen(name) + 2 + 5 + 3 + strlen(tail);
    char *text = malloc(text_len + 1), *merged = malloc(text_len + 1);
    snprintf(text, text_len + 1, "old%s<<a>><<%s>><<b>>x<<%s", plain, name, tail);
    snprintf(merged, text_len + 1, "%s1??x%s", plain, tail);
    set_var("a", "1");

    host h;
    host_init(&h);
    h.answer = "?";
    mem_stream out;
    mem_stream_init(&out, NULL, 0);
    pipe_stream in = {{NULL, pipe_read, NULL, NULL}, text, (int64_t)text_len, 3, -1, 0, 0, 0, &out, -1};
    in.ops.Self = &in;
    CHECK_INT(merge_from_pipe(&h, &in, dstStream, &out.ops), msOk);
    CHECK_BYTES(out.data.data, out.data.len, merged, strlen(merged));
    CHECK(progress_is(&h, 1, (const int32_t[]){100}));
    CHECK(asked_is(&h, 2, (const char *const[]){name, "b"}));
    CHECK_INT(in.pos, in.len);
    CHECK_INT(in.reads_after_end, 0);
    CHECK(in.out_at_half >= in.len / 4);
    mem_stream_free(&out);
    host_free(&h);

    /* An empty input; then reads that fail at once, after some pieces, or deliver too much. */
    static const struct {
        int64_t len, fail_at;
        int overrun;
        TMergeStatus status;
    } cases[] = {{0, -1, 0, msOk}, {1000, 0, 0, msStreamRead}, {300000, 200000, 0, msStreamRead},
                 {1000, -1, 1, msStreamRead}};
    for (size_t c = 0; c < QX_COUNT(cases); ++c) {
        host_init(&h);
        pipe_stream failing = {{NULL, pipe_read, NULL, NULL}, plain, cases[c].len, 0, cases[c].fail_at,
                               cases[c].overrun, 0, 0, &out, -1};
        failing.ops.Self = &failing;
        const TMergeStatus status = merge_from_pipe(&h, &failing, dstMemory, NULL);
        if (cases[c].status == msOk) {
            CHECK_INT(status, msOk);
            CHECK_INT(h.result_calls, 1);
            CHECK_INT(h.result.len, 0);
            CHECK(progress_is(&h, 1, (const int32_t[]){100}));
        } else if (!CHECK(FAILED_WITH(status, msStreamRead, "Stream read error"))) {
            printf("  case %u\n", (unsigned)c);
        }
        host_free(&h);
    }
    free(plain), free(name), free(tail), free(text), free(merged);
}

/* AbortMergeRT from each kind of callback stops the merge once the callback returns; the
 * output file keeps what was written before and is closed. */
static void abort_from_inside_a_merge(void) {
    static const struct {
        int point;        /* where the host aborts; ABORT_NEVER: in the input stream's first Read */
        int on_call;
        TMergeSourceKind source;
        TMergeTargetKind target;
        const char *message;
        const char *written; /* the output file afterwards */
    } cases[] = {
        {ABORT_IN_PROGRESS, 2, srcText, dstFile, "stop at progress", "ab1"},
        {ABORT_IN_LOOKUP, 1, srcText, dstFile, "stop at lookup", "ab1cd"},
        {ABORT_IN_LOOKUP, 1, srcStream, dstFile, "", "ab1cd"},
        {ABORT_IN_RESULT, 1, srcText, dstMemory, "stop at result", NULL},
        {ABORT_NEVER, 1, srcStream, dstFile, "stop at read", ""},
    };
    const char *out_file = qx_scratch_path("out.txt");
    set_var("a", "1");
    for (size_t c = 0; c < QX_COUNT(cases); ++c) {
        host h;
        host_init(&h);
        h.answer = "?";
        h.abort_point = cases[c].point;
        h.abort_on_call = cases[c].on_call;
        h.abort_message = cases[c].message;
        mem_stream in;
        mem_stream_init(&in, "ab<<a>>cd<<zz>>ef", 17);
        if (cases[c].point == ABORT_NEVER) {
            in.abort_on_read = 1;
            in.abort_message = cases[c].message;
        }
        qx_remove_file(out_file);
        merge_call call = {.source = cases[c].source, .target = cases[c].target,
                           .text = "ab<<a>>cd<<zz>>ef", .target_file = out_file, .in = &in};
        if (!CHECK(FAILED_WITH(run_merge(&h, &call), msAborted, cases[c].message)))
            printf("  case %d\n", (int)c);
        if (cases[c].written) {
            CHECK_FILE(out_file, cases[c].written);
            CHECK(file_released(out_file));
        }
        mem_stream_free(&in);
        host_free(&h);
    }
    /* The request ended with its merge. */
    expect_merge("<<a>>", "1", 0);
}

static void abort_outside_a_merge_does_nothing(void) {
    set_var("a", "1");
    CHECK_INT(qx.SetVarsRT(NULL, 1, NULL, 0), msBadArgument);
    qx.AbortMergeRT("outside", 7);
    CHECK_INT(qx.LastErrorRT(NULL, NULL), msBadArgument);
    expect_merge("<<a>>", "1", 0);
}

static void last_error_after_success_and_failure(void) {
    const char *text = NULL;
    int32_t len = -1;
    merge_call missing = {.source = srcFile, .target = dstMemory, .source_file = "no such file"};
    host h;
    host_init(&h);
    run_merge(&h, &missing);
    CHECK_INT(qx.LastErrorRT(&text, &len), msMissingFile);
    CHECK_STR(text, len, "Unable to merge data because the file \"no such file\" does not exist.");
    CHECK_INT(qx.LastErrorRT(NULL, &len), msMissingFile);
    CHECK_INT(qx.LastErrorRT(&text, NULL), msMissingFile);

    CHECK_INT(qx.ClearVarsRT(), msOk);
    text = NULL;
    CHECK_INT(qx.LastErrorRT(&text, &len), msOk);
    CHECK(text != NULL && text[0] == '\0');
    CHECK_INT(len, 0);
    host_free(&h);
}

/* A host input of Zeros zero bytes and then Tail, made up as it is read. */
typedef struct large_stream {
    TMergeStream ops;
    int64_t zeros;
    const char *tail;
    int64_t size;
    int64_t pos;
} large_stream;

static int32_t QX_CALL large_read(void *self, void *buffer, int32_t count) {
    large_stream *s = self;
    char *to = buffer;
    const int64_t end = s->pos + count < s->size ? s->pos + count : s->size;
    const int64_t zero_end = end < s->zeros ? end : s->zeros;
    if (s->pos < zero_end) memset(to, 0, (size_t)(zero_end - s->pos));
    for (int64_t at = s->pos > s->zeros ? s->pos : s->zeros; at < end; ++at)
        to[at - s->pos] = s->tail[at - s->zeros];
    const int64_t n = end > s->pos ? end - s->pos : 0;
    s->pos += n;
    return (int32_t)n;
}

static int64_t QX_CALL large_seek(void *self, int64_t offset, int32_t origin) {
    large_stream *s = self;
    s->pos = (origin == 0 ? 0 : origin == 1 ? s->pos : s->size) + offset;
    return s->pos;
}

/* A host output that keeps only how much it took and its last bytes. */
typedef struct tail_sink {
    TMergeStream ops;
    int64_t count;
    char last[8];
} tail_sink;

static int32_t QX_CALL sink_write(void *self, const void *buffer, int32_t count) {
    tail_sink *s = self;
    const char *from = buffer;
    for (int32_t i = count > 8 ? count - 8 : 0; i < count; ++i) {
        memmove(s->last, s->last + 1, sizeof s->last - 1);
        s->last[sizeof s->last - 1] = from[i];
    }
    s->count += count;
    return count;
}

/* Offsets and sizes past 2 GiB: the field begins after 2^31 + 10 zero bytes. */
static void merges_past_2_gib(void) {
    static const char tail[] = "<<a>>tail";
    const int64_t zeros = ((int64_t)1 << 31) + 10;
    const char *in_file = qx_scratch_path("large.txt");
    CHECK(qx_write_sparse_file(in_file, zeros, tail, strlen(tail)) == 0);
    set_var("a", "1");
    for (TMergeSourceKind source = srcFile; source <= srcStream; ++source) {
        host h;
        host_init(&h);
        large_stream in = {{NULL, large_read, NULL, large_seek}, zeros, tail, zeros + 9, 0};
        in.ops.Self = &in;
        tail_sink out = {{NULL, NULL, sink_write, NULL}, 0, {0}};
        out.ops.Self = &out;
        CHECK_INT(qx.MergeRT(source, dstStream, "<<", 2, ">>", 2, NULL, 0, in_file,
                             (int32_t)strlen(in_file), NULL, 0, &in.ops, &out.ops,
                             (TMergeContext)&h, host_progress, host_lookup, host_result),
                  msOk);
        CHECK_INT(out.count, zeros + 5);
        CHECK_BYTES(out.last, sizeof out.last, "\0\0\0" "1tail", 8);
        CHECK(progress_is(&h, 3, (const int32_t[]){0, 100, 100}));
        if (source == srcStream) CHECK_INT(in.pos, in.size);
        host_free(&h);
    }
    qx_remove_file(in_file);
}

const qx_test_case departure_tests[] = {
    {"bad_merge_arguments_change_nothing", bad_merge_arguments_change_nothing},
    {"bad_counted_strings_change_nothing", bad_counted_strings_change_nothing},
    {"null_callbacks_do_nothing", null_callbacks_do_nothing},
    {"zero_byte_in_file_names", zero_byte_in_file_names},
    {"input_stream_after_its_start", input_stream_after_its_start},
    {"input_stream_without_seek", input_stream_without_seek},
    {"abort_from_inside_a_merge", abort_from_inside_a_merge},
    {"abort_outside_a_merge_does_nothing", abort_outside_a_merge_does_nothing},
    {"last_error_after_success_and_failure", last_error_after_success_and_failure},
    {"merges_past_2_gib", merges_past_2_gib},
};
const size_t departure_test_count = QX_COUNT(departure_tests);

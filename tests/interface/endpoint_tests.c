/* Every input kind with every output kind on one template gives the same bytes, and the pieces
 * an output stream is given. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qx_files.h"
#include "qx_host.h"
#include "qx_tests.h"

/* About 170 KB, so that fields straddle the library's 64 KiB file and stream pieces; a third
 * of the fields are asked of the host. */
static void build_template(qx_buf *text, qx_buf *expected) {
    /* The modulus leaves out the literal's terminator, so the 31 characters repeat without a zero
       byte slipping into the text. */
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz .,;\n";
    for (int i = 0; i < 3000; ++i) {
        /* Since 37 and 97 share no factor, the gap before a field takes each length from 0 to 96
           once in every 97 fields: 0, 37, 74, 14 and so on. The first gap is 0, so the text opens
           with a field. */
        const int plain = (i * 37) % 97;
        for (int k = 0; k < plain; ++k) {
            const char c = letters[(i + k) % (sizeof letters - 1)];
            buf_append(text, &c, 1);
            buf_append(expected, &c, 1);
        }
        /* Two of the spellings find the variable set as "name"; "Who" is not set, so the host's
           "?" fills it. 3000 fields in turns of three make 1000 lookups, the number checked after
           each merge. */
        static const char *const fields[] = {"<<name>>", "<<Who>>", "<<NAME>>"};
        static const char *const values[] = {"Ann", "?", "Ann"};
        buf_append(text, fields[i % 3], strlen(fields[i % 3]));
        buf_append(expected, values[i % 3], strlen(values[i % 3]));
    }
    buf_append(text, "end", 3);
    buf_append(expected, "end", 3);
}

static void every_source_with_every_target(void) {
    qx_buf text = {0};
    qx_buf expected = {0};
    build_template(&text, &expected);
    const char *in_file = qx_scratch_path("in.txt");
    const char *out_file = qx_scratch_path("out.txt");
    CHECK(qx_write_file(in_file, text.data, text.len) == 0);
    qx_buf first_progress = {0};

    for (TMergeSourceKind source = srcText; source <= srcStream; ++source) {
        for (TMergeTargetKind target = dstMemory; target <= dstStream; ++target) {
            set_var("name", "Ann");
            host h;
            host_init(&h);
            h.answer = "?";
            mem_stream in, out;
            mem_stream_init(&in, text.data, text.len);
            mem_stream_init(&out, NULL, 0);
            /* A file left by the previous source kind would hold the same bytes and hide a merge
               that wrote nothing. */
            qx_remove_file(out_file);
            merge_call call = {.source = source, .target = target, .text = text.data,
                               .text_len = (int32_t)text.len, .source_file = in_file,
                               .target_file = out_file, .in = &in, .out = &out};
            CHECK_INT(run_merge(&h, &call), msOk);

            size_t len = 0;
            /* Stays null for the other targets, where the later free does nothing and len is taken
               from the buffer instead. */
            char *from_file = target == dstFile ? qx_read_file(out_file, &len) : NULL;
            const char *got = target == dstMemory ? h.result.data
                              : target == dstFile ? from_file : out.data.data;
            len = target == dstMemory ? h.result.len : target == dstStream ? out.data.len : len;
            if (!CHECK_BYTES(got, len, expected.data, expected.len))
                printf("  source kind %d, target kind %d\n", source, target);
            free(from_file);

            CHECK_INT(h.result_calls, target == dstMemory ? 1 : 0);
            CHECK_INT(h.lookup_calls, 1000);
            CHECK(!h.bad_arguments);
            CHECK(progress_well_formed(&h));
            /* The first pair sets the standard and is compared with itself; the later pairs must
               report the same percentages, byte for byte. */
            if (first_progress.len == 0) buf_append(&first_progress, h.progress.data, h.progress.len);
            CHECK_BYTES(h.progress.data, h.progress.len, first_progress.data, first_progress.len);
            if (source == srcStream) {
                CHECK_INT(in.pos, text.len);
                /* Driven in pieces, never byte by byte. */
                CHECK(in.read_calls < 100);
            }
            if (target == dstStream) CHECK_INT(out.pos, expected.len);
            mem_stream_free(&in);
            mem_stream_free(&out);
            host_free(&h);
        }
    }
    buf_free(&first_progress);
    buf_free(&text);
    buf_free(&expected);
}

/* A host output that keeps what it is given and the sizes of the writes. */
typedef struct sized_sink {
    TMergeStream ops;
    qx_buf data;
    int writes;
    /* The size of the latest write waits in last until another write follows, so the final piece,
       which may be short, never counts towards the minimum. */
    int32_t last, smallest_before_last, largest;
} sized_sink;

/* Writes of 70000, 65536 and 10 bytes leave smallest_before_last at 65536: the second call enters
   70000, the third enters 65536, and 10 stays in last. Returning count tells the library that the
   whole piece was taken. */
static int32_t QX_CALL sized_write(void *self, const void *buffer, int32_t count) {
    sized_sink *s = self;
    if (s->writes > 0 && s->last < s->smallest_before_last) s->smallest_before_last = s->last;
    if (count > s->largest) s->largest = count;
    s->last = count;
    ++s->writes;
    buf_append(&s->data, buffer, (size_t)count);
    return count;
}

/* An output stream takes pieces of at least 64 KiB but the last; a value of 10 MiB comes in
 * one write, but for what tops up the piece before it. */
static void output_stream_takes_large_pieces(void) {
    const size_t big = 10u << 20;
    char *value = malloc(big + 1);
    memset(value, 'v', big);
    value[big] = '\0';
    set_var("big", value);
    /* The 30000 plain bytes are less than one 64 KiB piece, so the value that follows has to top
       it up. Three rounds merge to 31,547,280 bytes. */
    qx_buf text = {0}, expected = {0};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 30000; ++k) {
            buf_append(&text, "p", 1);
            buf_append(&expected, "p", 1);
        }
        buf_append(&text, "<<big>>", 7);
        buf_append(&expected, value, big);
    }
    host h;
    host_init(&h);
    /* The minimum starts at INT32_MAX so that the first size entered replaces it. Self can be set
       once the sink has an address. */
    sized_sink out = {{NULL, NULL, sized_write, NULL}, {0}, 0, 0, INT32_MAX, 0};
    out.ops.Self = &out;
    /* Called directly because run_merge takes a mem_stream as output. The callbacks are null: the
       one field used is a known variable, and the result goes to the stream. */
    CHECK_INT(qx.MergeRT(srcText, dstStream, "<<", 2, ">>", 2, text.data, (int32_t)text.len, NULL,
                         0, NULL, 0, NULL, &out.ops, (TMergeContext)&h, NULL, NULL, NULL),
              msOk);
    CHECK_INT(out.data.len, expected.len);
    CHECK(out.data.len == expected.len && memcmp(out.data.data, expected.data, expected.len) == 0);
    /* With a single write the minimum would still be INT32_MAX and the next check would prove
       nothing. */
    CHECK(out.writes > 1);
    CHECK(out.smallest_before_last >= 65536);
    CHECK(out.largest >= (int32_t)(big - 65536));
    host_free(&h);
    buf_free(&out.data);
    buf_free(&text);
    buf_free(&expected);
    free(value);
}

const qx_test_case endpoint_tests[] = {
    {"every_source_with_every_target", every_source_with_every_target},
    {"output_stream_takes_large_pieces", output_stream_takes_large_pieces},
};
const size_t endpoint_test_count = QX_COUNT(endpoint_tests);

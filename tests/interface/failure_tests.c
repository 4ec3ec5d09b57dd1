/* The ways a merge fails: files that are missing, cannot be opened or created, and host
 * streams that fail; each with the status, the exact message and what is left behind. */
#include <stdio.h>
#include <string.h>

#include "qx_files.h"
#include "qx_host.h"
#include "qx_tests.h"

/* Shared by the helpers below and one test that formats into it directly, so a returned message is
   good until the next one is built. */
static char message[2048];

/* The file name stands in quotes here but not in open_message; the texts are compared exactly, so
   the difference matters. */
static const char *missing_message(const char *name) {
    snprintf(message, sizeof message, "Unable to merge data because the file \"%s\" does not exist.", name);
    return message;
}

static const char *open_message(const char *name) {
    snprintf(message, sizeof message, "Cannot open file %s", name);
    return message;
}

/* A path that does not exist and a path that is a directory must give the same status and message.
   Each is tried with an output that exists and one that does not, four merges in all, and the
   outputs are examined after the last. */
static void missing_or_directory_input_touches_no_output(void) {
    const char *kept = qx_scratch_path("kept.txt");
    const char *absent = qx_scratch_path("absent.txt");
    const char *dir = qx_scratch_path("dir");
    CHECK(qx_make_dir(dir) == 0);
    CHECK(qx_write_file(kept, "keep", 4) == 0);
    const char *inputs[] = {qx_scratch_path("nosuch.txt"), dir};
    const char *outputs[] = {kept, absent};
    for (size_t i = 0; i < QX_COUNT(inputs); ++i) {
        for (size_t o = 0; o < QX_COUNT(outputs); ++o) {
            host h;
            host_init(&h);
            merge_call call = {.source = srcFile, .target = dstFile, .source_file = inputs[i],
                               .target_file = outputs[o]};
            CHECK(FAILED_WITH(run_merge(&h, &call), msMissingFile, missing_message(inputs[i])));
            /* Failing before the merge proper starts means that not even the 0 percent report is
               made. */
            CHECK_INT(h.progress.len, 0);
            host_free(&h);
        }
    }
    CHECK_FILE(kept, "keep");
    CHECK(!qx_file_exists(absent));
}

/* The file exists, so the status is msFileOpen and not msMissingFile. The output must not have
   been created by then, which holds as long as the input is opened first. */
static void locked_input_cannot_be_opened(void) {
    const char *in_file = qx_scratch_path("in.txt");
    const char *out_file = qx_scratch_path("out.txt");
    CHECK(qx_write_file(in_file, "<<a>>", 5) == 0);
    qx_file_lock *lock = qx_lock_file(in_file);
    /* Without the lock the merge could open its input, and the checks below would fail for the
       wrong reason. */
    if (!CHECK(lock != NULL)) return;
    host h;
    host_init(&h);
    merge_call call = {.source = srcFile, .target = dstFile, .source_file = in_file,
                       .target_file = out_file};
    CHECK(FAILED_WITH(run_merge(&h, &call), msFileOpen, open_message(in_file)));
    CHECK(!qx_file_exists(out_file));
    qx_unlock_file(lock);
    host_free(&h);
}

/* The output cannot be had; the input, opened first, is released again. */
static void unavailable_output_releases_the_input(void) {
    const char *in_file = qx_scratch_path("in.txt");
    const char *held = qx_scratch_path("held.txt");
    /* The folder "nodir" is not made here and the scratch folder starts empty, so creating a file
       in it has to fail. */
    const char *no_folder = qx_scratch_path("nodir/out.txt");
    CHECK(qx_write_file(in_file, "Dear <<name>>,", 14) == 0);
    CHECK(qx_write_file(held, "keep", 4) == 0);

    /* One host serves both merges, so the progress check at the end covers the two failures
       together. */
    host h;
    host_init(&h);
    merge_call call = {.source = srcFile, .target = dstFile, .source_file = in_file,
                       .target_file = no_folder};
    snprintf(message, sizeof message, "Cannot create file %s", no_folder);
    CHECK(FAILED_WITH(run_merge(&h, &call), msFileCreate, message));
    /* Being able to lock the input shows that the failed merge did not keep it open. */
    CHECK(file_released(in_file));

    /* This output exists but is locked, which gives msFileOpen where the missing folder gave
       msFileCreate. */
    qx_file_lock *lock = qx_lock_file(held);
    if (CHECK(lock != NULL)) {
        call.target_file = held;
        CHECK(FAILED_WITH(run_merge(&h, &call), msFileOpen, open_message(held)));
        /* Unlocked before the content is read back, as the lock is what kept the file from being
           opened. */
        qx_unlock_file(lock);
        CHECK(file_released(in_file));
        CHECK_FILE(held, "keep");
    }
    CHECK_INT(h.progress.len, 0);
    host_free(&h);
}

/* The input is already open when the same path is asked for as output, and that second open must
   fail before anything is cut. An output emptied first would destroy the template, so all 14 bytes
   are compared afterwards. */
static void output_that_is_the_input_leaves_it_intact(void) {
    const char *in_file = qx_scratch_path("in.txt");
    CHECK(qx_write_file(in_file, "Dear <<name>>,", 14) == 0);
    host h;
    host_init(&h);
    merge_call call = {.source = srcFile, .target = dstFile, .source_file = in_file,
                       .target_file = in_file};
    CHECK(FAILED_WITH(run_merge(&h, &call), msFileOpen, open_message(in_file)));
    CHECK_FILE(in_file, "Dear <<name>>,");
    host_free(&h);
}

/* The merged text has 9 bytes and the old file 1000. Writing over the start without shortening the
   file would leave 991 old bytes behind, which the comparison of the whole file would show. */
static void longer_output_file_is_replaced(void) {
    const char *out_file = qx_scratch_path("out.txt");
    char old[1000];
    memset(old, 'z', sizeof old);
    CHECK(qx_write_file(out_file, old, sizeof old) == 0);
    set_var("name", "Ann");
    host h;
    host_init(&h);
    merge_call call = {.source = srcText, .target = dstFile, .text = "Dear <<name>>,",
                       .target_file = out_file};
    CHECK_INT(run_merge(&h, &call), msOk);
    CHECK_FILE(out_file, "Dear Ann,");
    CHECK_INT(h.result_calls, 0);
    host_free(&h);
}

/* The host's input stream stops delivering at 70,000 of 100,010 bytes: after the first field
 * the output holds its value, whatever kind it is. */
static void failing_input_stream(void) {
    qx_buf text = {0};
    buf_append(&text, "<<a>>", 5);
    for (int i = 0; i < 100000; ++i) buf_append(&text, "x", 1);
    buf_append(&text, "<<a>>", 5);
    const char *out_file = qx_scratch_path("out.txt");
    set_var("a", "1");
    /* The two ways of failing are a read that comes up short and then gives 0, and a read that
       returns -1. Both must end in the same status for the three targets. */
    for (int negative = 0; negative <= 1; ++negative) {
        for (TMergeTargetKind target = dstMemory; target <= dstStream; ++target) {
            host h;
            host_init(&h);
            mem_stream in, out;
            mem_stream_init(&in, text.data, text.len);
            mem_stream_init(&out, NULL, 0);
            /* A seek to the end still gives 100,010, so data that runs out at 70,000 is an error
               and not an early end of the template. */
            in.read_limit = 70000;
            in.read_fails_negative = negative;
            merge_call call = {.source = srcStream, .target = target, .target_file = out_file,
                               .in = &in, .out = &out};
            CHECK(FAILED_WITH(run_merge(&h, &call), msStreamRead, "Stream read error"));
            /* A memory target has nowhere to leave a partial result, so the callback must not be
               called. */
            CHECK_INT(h.result_calls, 0);
            if (target == dstFile) {
                /* Only the value of the first field is there: the "x" bytes that were read before
                   the failure do not reach the output. */
                CHECK_FILE(out_file, "1");
                CHECK(file_released(out_file));
            }
            if (target == dstStream) CHECK_BYTES(out.data.data, out.data.len, "1", 1);
            mem_stream_free(&in);
            mem_stream_free(&out);
            host_free(&h);
        }
    }
    buf_free(&text);
}

/* Reads would succeed here; the refused seek alone has to stop the merge, and it is reported with
   the status and message of a read error. */
static void failing_input_seek(void) {
    host h;
    host_init(&h);
    mem_stream in;
    mem_stream_init(&in, "Dear <<name>>,", 14);
    in.seek_fails = 1;
    merge_call call = {.source = srcStream, .target = dstMemory, .in = &in};
    CHECK(FAILED_WITH(run_merge(&h, &call), msStreamRead, "Stream read error"));
    CHECK_INT(h.result_calls, 0);
    mem_stream_free(&in);
    host_free(&h);
}

/* The host's output takes only so many bytes; it keeps the part of the merged text it took. */
static void failing_output_stream(void) {
    /* The template grows to 280,000 bytes and merges to 180,000, so a limit of 100,000 is met
       after at least one full 64 KiB piece has been taken. */
    qx_buf large = {0};
    qx_buf large_merged = {0};
    for (int i = 0; i < 20000; ++i) {
        buf_append(&large, "line <<name>>\n", 14);
        buf_append(&large_merged, "line Ann\n", 9);
    }
    static const char small_merged[] = "Dear Ann,";
    /* Holds pointers into the two buffers, so it must come after the last append, which may move
       their data. */
    const struct {
        const char *text;
        size_t text_len;
        const char *merged;
        size_t merged_len;
        int64_t limit;
    } cases[] = {
        {"Dear <<name>>,", 14, small_merged, sizeof small_merged - 1, 5},
        {large.data, large.len, large_merged.data, large_merged.len, 100000},
    };
    set_var("name", "Ann");
    for (size_t c = 0; c < QX_COUNT(cases); ++c) {
        for (int negative = 0; negative <= 1; ++negative) {
            host h;
            host_init(&h);
            mem_stream out;
            mem_stream_init(&out, NULL, 0);
            out.write_limit = cases[c].limit;
            out.write_fails_negative = negative;
            merge_call call = {.source = srcText, .target = dstStream, .text = cases[c].text,
                               .text_len = (int32_t)cases[c].text_len, .out = &out};
            CHECK(FAILED_WITH(run_merge(&h, &call), msStreamWrite, "Stream write error"));
            /* A short write takes what still fits, so the output ends exactly at the limit: "Dear
               " for a limit of 5. A write that returns -1 takes nothing, and the output keeps just
               the whole pieces before it. */
            if (!negative) CHECK_INT(out.data.len, cases[c].limit);
            CHECK(out.data.len <= (size_t)cases[c].limit);
            /* Compared over the length actually taken, so what was kept must be a prefix of the
               merged text. */
            CHECK_BYTES(out.data.data, out.data.len, cases[c].merged, out.data.len);
            mem_stream_free(&out);
            host_free(&h);
        }
    }
    buf_free(&large);
    buf_free(&large_merged);
}

const qx_test_case failure_tests[] = {
    {"missing_or_directory_input_touches_no_output", missing_or_directory_input_touches_no_output},
    {"locked_input_cannot_be_opened", locked_input_cannot_be_opened},
    {"unavailable_output_releases_the_input", unavailable_output_releases_the_input},
    {"output_that_is_the_input_leaves_it_intact", output_that_is_the_input_leaves_it_intact},
    {"longer_output_file_is_replaced", longer_output_file_is_replaced},
    {"failing_input_stream", failing_input_stream},
    {"failing_input_seek", failing_input_seek},
    {"failing_output_stream", failing_output_stream},
};
const size_t failure_test_count = QX_COUNT(failure_tests);

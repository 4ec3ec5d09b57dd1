/* Merges whose results are worth pinning down: progress values, fields at the edges of the
 * text, case-insensitive names, empty names and values, zero bytes, and the host's answer. */
#include <stdio.h>
#include <string.h>

#include "qx_host.h"
#include "qx_tests.h"

/* 13 of the 14 bytes are consumed at the second report: 92.86 rounds to 93. */
static void dear_ann(void) {
    set_var("name", "Ann");
    host h;
    host_init(&h);
    merge_call call = {.source = srcText, .target = dstMemory, .text = "Dear <<name>>,"};
    CHECK_INT(run_merge(&h, &call), msOk);
    CHECK_BYTES(h.result.data, h.result.len, "Dear Ann,", 9);
    CHECK_INT(h.result_calls, 1);
    CHECK(progress_is(&h, 3, (const int32_t[]){0, 93, 100}));
    CHECK(!h.bad_arguments);
    host_free(&h);
}

/* With a = "1", b = "22" and a host that answers "?" to every name it is asked. */
static void fields_and_plain_text(void) {
    static const struct {
        const char *start, *end, *text, *merged;
        size_t asked_count;
        const char *asked[2];
    } cases[] = {
        {"<<", ">>", "no fields here", "no fields here", 0, {0}},
        {"<<", ">>", "", "", 0, {0}},
        {"<<", ">>", "<<a>>", "1", 0, {0}},
        {"<<", ">>", "x<<a>><<b>>y", "x122y", 0, {0}},
        {"<<", ">>", "<<A>>", "1", 0, {0}},
        {"<<", ">>", "<<c>>", "?", 1, {"c"}},
        {"<<", ">>", "<<c>> <<C>>", "? ?", 2, {"c", "C"}},
        {"<<", ">>", "x <<a", "x a", 0, {0}},
        {"<<", ">>", "x <<", "x ", 0, {0}},
        {"<<", ">>", "a>>b", "a>>b", 0, {0}},
        {"<<", ">>", "<<a<<b>>", "?", 1, {"a<<b"}},
        {"<<", ">>", "<<>>", "?", 1, {""}},
        {"<<", ">>", "<< a>>", "?", 1, {" a"}},
        {"<<", ">>", "<<v>>", "<<a>>", 0, {0}},
        {"%", "%", "%a% and %b%", "1 and 22", 0, {0}},
        {"", ">>", "<<a>> stays", "<<a>> stays", 0, {0}},
        {"<<", "", "x<<a>>", "xa>>", 0, {0}},
        {"[[", "]]", "<<a>>[[b]]", "<<a>>22", 0, {0}},
    };
    set_var("a", "1");
    set_var("b", "22");
    set_var("v", "<<a>>");
    for (size_t c = 0; c < QX_COUNT(cases); ++c) {
        host h;
        host_init(&h);
        h.answer = "?";
        merge_call call = {.source = srcText, .target = dstMemory, .start = cases[c].start,
                           .start_len = (int32_t)strlen(cases[c].start), .end = cases[c].end,
                           .end_len = (int32_t)strlen(cases[c].end), .text = cases[c].text};
        const int ok = CHECK_INT(run_merge(&h, &call), msOk) &&
                       CHECK_BYTES(h.result.data, h.result.len, cases[c].merged, strlen(cases[c].merged)) &&
                       CHECK(asked_is(&h, cases[c].asked_count, cases[c].asked)) &&
                       CHECK_INT(h.result_calls, 1) && CHECK(progress_well_formed(&h)) &&
                       CHECK(!h.bad_arguments);
        if (!ok) printf("  template \"%s\"\n", cases[c].text);
        host_free(&h);
    }
}

static void progress_of_short_inputs(void) {
    static const struct {
        const char *text;
        size_t count;
        int32_t progress[3];
    } cases[] = {
        {"", 1, {100}},
        {"no fields here", 2, {0, 100}},
        {"<<e>>", 2, {0, 100}},
        {"<<e>>x", 3, {0, 83, 100}},
    };
    for (size_t c = 0; c < QX_COUNT(cases); ++c) {
        host h;
        host_init(&h);
        merge_call call = {.source = srcText, .target = dstMemory, .text = cases[c].text};
        CHECK_INT(run_merge(&h, &call), msOk);
        if (!CHECK(progress_is(&h, cases[c].count, cases[c].progress)))
            printf("  template \"%s\"\n", cases[c].text);
        host_free(&h);
    }
}

/* An empty result is still handed over, once, as a pointer to a zero byte. */
static void empty_result_is_handed_over(void) {
    CHECK_INT(qx.SetVarsRT("e", 1, NULL, 0), msOk);
    const char *texts[] = {"<<e>>", ""};
    for (size_t t = 0; t < QX_COUNT(texts); ++t) {
        host h;
        host_init(&h);
        merge_call call = {.source = srcText, .target = dstMemory, .text = texts[t]};
        CHECK_INT(run_merge(&h, &call), msOk);
        CHECK_INT(h.result_calls, 1);
        CHECK_INT(h.result.len, 0);
        CHECK(!h.bad_arguments);
        host_free(&h);
    }
}

/* The host's streams stay where the merge leaves them: the input at its end, the output after
 * the bytes it already held and the merged text. */
static void host_streams_stay_where_left(void) {
    set_var("name", "Ann");
    host h;
    host_init(&h);
    mem_stream in, out;
    mem_stream_init(&in, "Dear <<name>>,", 14);
    mem_stream_init(&out, "0123456789", 10);
    out.pos = 10;
    merge_call call = {.source = srcStream, .target = dstStream, .in = &in, .out = &out};
    CHECK_INT(run_merge(&h, &call), msOk);
    CHECK_BYTES(out.data.data, out.data.len, "0123456789Dear Ann,", 19);
    CHECK_INT(out.pos, 19);
    CHECK_INT(in.pos, 14);
    CHECK_INT(h.result_calls, 0);
    mem_stream_free(&in);
    mem_stream_free(&out);
    host_free(&h);
}

/* The answer slot is never reset: a host that stays silent gets the last answer given, in
 * this merge, an earlier one or outside any merge. */
static void lookup_answer_persists(void) {
    static const struct {
        const char *answer; /* what the host answers during the merge; null: silent */
        const char *before; /* given with LookupAnswerRT before the merge; null: nothing */
        const char *text, *merged;
    } steps[] = {
        {"first", NULL, "<<u>>", "first"},
        {NULL, NULL, "<<u>>,<<v>>", "first,first"},
        {NULL, "later", "<<u>>", "later"},
        {NULL, "", "[<<u>>]", "[]"},
    };
    for (size_t s = 0; s < QX_COUNT(steps); ++s) {
        if (steps[s].before) qx.LookupAnswerRT(steps[s].before, (int32_t)strlen(steps[s].before));
        host h;
        host_init(&h);
        h.answer = steps[s].answer;
        merge_call call = {.source = srcText, .target = dstMemory, .text = steps[s].text};
        CHECK_INT(run_merge(&h, &call), msOk);
        if (!CHECK_BYTES(h.result.data, h.result.len, steps[s].merged, strlen(steps[s].merged)))
            printf("  step %d\n", (int)s);
        host_free(&h);
    }
}

static void names_ignore_letter_case(void) {
    set_var("Name", "A");
    set_var("NAME", "B");
    set_var("", "empty name");
    set_var("z", "");
    host h;
    host_init(&h);
    merge_call call = {.source = srcText, .target = dstMemory,
                       .text = "<<name>>|<<nAmE>>|<<Name>>|<<>>|x<<z>>y|<<Z>>"};
    CHECK_INT(run_merge(&h, &call), msOk);
    CHECK_STR(h.result.data, h.result.len, "B|B|B|empty name|xy|");
    CHECK_INT(h.lookup_calls, 0);
    host_free(&h);
}

/* Zero bytes are ordinary bytes in templates, names, values and answers. */
static void zero_bytes_pass_through(void) {
    CHECK_INT(qx.SetVarsRT("v", 1, "a\0b", 3), msOk);
    CHECK_INT(qx.SetVarsRT("N\0m", 3, "X", 1), msOk);
    host h;
    host_init(&h);
    static const char text[] = "\0<<v>>\0<<n\0M>><<q\0r>>";
    merge_call call = {.source = srcText, .target = dstMemory, .text = text,
                       .text_len = (int32_t)sizeof text - 1};
    h.answer = "!";
    CHECK_INT(run_merge(&h, &call), msOk);
    CHECK_BYTES(h.result.data, h.result.len, "\0a\0b\0X!", 7);
    CHECK_INT(h.lookup_calls, 1);
    char asked[sizeof(int32_t) + 3];
    const int32_t asked_len = 3;
    memcpy(asked, &asked_len, sizeof asked_len);
    memcpy(asked + sizeof asked_len, "q\0r", 3);
    CHECK_BYTES(h.asked.data, h.asked.len, asked, sizeof asked);
    CHECK(!h.bad_arguments);
    host_free(&h);
}

const qx_test_case edge_tests[] = {
    {"dear_ann", dear_ann},
    {"fields_and_plain_text", fields_and_plain_text},
    {"progress_of_short_inputs", progress_of_short_inputs},
    {"empty_result_is_handed_over", empty_result_is_handed_over},
    {"host_streams_stay_where_left", host_streams_stay_where_left},
    {"lookup_answer_persists", lookup_answer_persists},
    {"names_ignore_letter_case", names_ignore_letter_case},
    {"zero_bytes_pass_through", zero_bytes_pass_through},
};
const size_t edge_test_count = QX_COUNT(edge_tests);

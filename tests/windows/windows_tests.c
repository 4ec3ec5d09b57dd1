/* What the Windows file functions add to the interface tests: share modes as another program
 * meets them, one file under several spellings, and 8-bit names passed as they are. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "qx_files.h"
#include "qx_host.h"
#include "qx_tests.h"

static const char template_text[] = "Dear <<name>>,";

static int fails_to_open(TMergeStatus status, const char *name) {
    char message[2048];
    snprintf(message, sizeof message, "Cannot open file %s", name);
    return FAILED_WITH(status, msFileOpen, message);
}

static merge_call file_to_file(const char *in_file, const char *out_file) {
    merge_call call = {.source = srcFile, .target = dstFile, .source_file = in_file,
                       .target_file = out_file};
    return call;
}

/* The output is opened with no sharing: any handle another program holds on it, even one that
 * itself shares everything, keeps the merge out, and the file keeps its content. */
static void output_open_elsewhere_is_not_touched(void) {
    static const struct {
        DWORD access, share;
    } holders[] = {
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    const char *in_file = qx_scratch_path("in.txt");
    const char *out_file = qx_scratch_path("out.txt");
    CHECK(qx_write_file(in_file, template_text, strlen(template_text)) == 0);
    for (size_t i = 0; i < QX_COUNT(holders); ++i) {
        CHECK(qx_write_file(out_file, "keep", 4) == 0);
        HANDLE other = CreateFileA(out_file, holders[i].access, holders[i].share, NULL,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (!CHECK(other != INVALID_HANDLE_VALUE)) continue;
        host h;
        host_init(&h);
        const merge_call call = file_to_file(in_file, out_file);
        if (!CHECK(fails_to_open(run_merge(&h, &call), out_file))) printf("  holder %d\n", (int)i);
        CloseHandle(other);
        CHECK_FILE(out_file, "keep");
        host_free(&h);
    }
}

/* What another program gets while a merge runs: the output refuses it, the input lets it read
 * and write. Tried from inside the lookup callback, in the middle of the merge. */
typedef struct probe {
    const char *in_file;
    const char *out_file;
    int input_shared;
    DWORD output_error;
} probe;

static void QX_CALL probing_lookup(TMergeContext context, const char *name, int32_t len) {
    (void)name;
    (void)len;
    probe *p = (probe *)context;
    HANDLE in = CreateFileA(p->in_file, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, NULL);
    p->input_shared = in != INVALID_HANDLE_VALUE;
    if (p->input_shared) CloseHandle(in);
    HANDLE out = CreateFileA(p->out_file, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    p->output_error = out == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    qx.LookupAnswerRT("Ann", 3);
}

static void QX_CALL ignore_progress(TMergeContext context, int32_t percent) {
    (void)context;
    (void)percent;
}

static void share_modes_during_a_merge(void) {
    probe p = {qx_scratch_path("in.txt"), qx_scratch_path("out.txt"), 0, ERROR_SUCCESS};
    CHECK(qx_write_file(p.in_file, template_text, strlen(template_text)) == 0);
    for (int existing = 0; existing < 2; ++existing) {
        qx_remove_file(p.out_file);
        if (existing) CHECK(qx_write_file(p.out_file, "keep", 4) == 0);
        const TMergeStatus status =
            qx.MergeRT(srcFile, dstFile, "<<", 2, ">>", 2, NULL, 0, p.in_file,
                       (int32_t)strlen(p.in_file), p.out_file, (int32_t)strlen(p.out_file), NULL,
                       NULL, (TMergeContext)&p, ignore_progress, probing_lookup, NULL);
        CHECK_INT(status, msOk);
        CHECK(p.input_shared);
        CHECK_INT(p.output_error, ERROR_SHARING_VIOLATION);
        CHECK_FILE(p.out_file, "Dear Ann,");
    }
}

/* Another program writing the input, sharing it for reading and writing, does not keep the
 * merge out. */
static void input_open_for_writing_elsewhere_is_read(void) {
    const char *in_file = qx_scratch_path("in.txt");
    const char *out_file = qx_scratch_path("out.txt");
    CHECK(qx_write_file(in_file, template_text, strlen(template_text)) == 0);
    HANDLE writer = CreateFileA(in_file, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (!CHECK(writer != INVALID_HANDLE_VALUE)) return;
    set_var("name", "Ann");
    host h;
    host_init(&h);
    const merge_call call = file_to_file(in_file, out_file);
    CHECK_INT(run_merge(&h, &call), msOk);
    CloseHandle(writer);
    CHECK_FILE(out_file, "Dear Ann,");
    host_free(&h);
}

/* File names are not case-sensitive and have more than one spelling: an output that is the
 * input under another spelling is refused like the same spelling, and the template stays. */
static void output_that_is_the_input_under_another_name(void) {
    const char *in_file = qx_scratch_path("in.txt");
    CHECK(qx_write_file(in_file, template_text, strlen(template_text)) == 0);
    char backslashes[2048];
    snprintf(backslashes, sizeof backslashes, "%s", in_file);
    for (char *c = backslashes; *c; ++c)
        if (*c == '/') *c = '\\';
    const char *spellings[] = {qx_scratch_path("IN.TXT"), qx_scratch_path("./In.txt"),
                               backslashes};
    for (size_t i = 0; i < QX_COUNT(spellings); ++i) {
        host h;
        host_init(&h);
        const merge_call call = file_to_file(in_file, spellings[i]);
        CHECK(fails_to_open(run_merge(&h, &call), spellings[i]));
        CHECK_FILE(in_file, template_text);
        host_free(&h);
    }
}

/* Bytes above 127 in names go to the ANSI file functions unchanged: the files the merge reads
 * and creates are the ones those functions know by the same bytes. */
static void eight_bit_names_reach_the_file_system_unchanged(void) {
    const char *in_file = qx_scratch_path("caf\xe9 \xc6.txt");
    const char *out_file = qx_scratch_path("r\xe9sum\xe9 \xfc.txt");
    CHECK(qx_write_file(in_file, template_text, strlen(template_text)) == 0);
    set_var("name", "Ann");
    host h;
    host_init(&h);
    const merge_call call = file_to_file(in_file, out_file);
    CHECK_INT(run_merge(&h, &call), msOk);
    CHECK_FILE(out_file, "Dear Ann,");
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(out_file, &found);
    if (CHECK(find != INVALID_HANDLE_VALUE)) {
        CHECK_STR(found.cFileName, strlen(found.cFileName), "r\xe9sum\xe9 \xfc.txt");
        FindClose(find);
    }
    host_free(&h);
}

/* Threads calling the DLL at once: the critical section serialises them, a lookup callback's
 * LookupAnswerRT re-enters it on the merge's thread, and LastErrorRT answers each thread about
 * its own calls. Each thread keeps what it saw; the checks run on the main thread. */
typedef struct worker {
    int index;
    char answer[32];
    char result[64];
    int32_t result_len;
    int wrong;
} worker;

static void QX_CALL worker_lookup(TMergeContext context, const char *name, int32_t len) {
    (void)name;
    (void)len;
    const worker *w = (const worker *)context;
    qx.LookupAnswerRT(w->answer, (int32_t)strlen(w->answer));
}

static void QX_CALL worker_result(TMergeContext context, const char *data, int32_t len) {
    worker *w = (worker *)context;
    w->result_len = len;
    if (len < (int32_t)sizeof w->result) memcpy(w->result, data, (size_t)len + 1);
}

static DWORD WINAPI worker_run(LPVOID param) {
    worker *w = (worker *)param;
    char own[16], text[64], want[64];
    snprintf(own, sizeof own, "own%d", w->index);
    for (int round = 0; round < 200; ++round) {
        snprintf(w->answer, sizeof w->answer, "%d.%d", w->index, round);
        qx.SetVarsRT(own, (int32_t)strlen(own), w->answer, (int32_t)strlen(w->answer));
        snprintf(text, sizeof text, "<<%s>>|<<missing>>", own);
        w->result_len = -1;
        const TMergeStatus status =
            qx.MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, text, (int32_t)strlen(text), NULL, 0,
                       NULL, 0, NULL, NULL, (TMergeContext)w, ignore_progress, worker_lookup,
                       worker_result);
        snprintf(want, sizeof want, "%s|%s", w->answer, w->answer);
        if (status != msOk || w->result_len != (int32_t)strlen(want) || strcmp(w->result, want))
            ++w->wrong;
        qx.SetVarsRT(NULL, 1 + w->index, NULL, 0);
        Sleep(0);
        const char *message = NULL;
        int32_t message_len = 0;
        char want_message[64];
        snprintf(want_message, sizeof want_message,
                 "Invalid argument: Name is null but its length is %d", 1 + w->index);
        if (qx.LastErrorRT(&message, &message_len) != msBadArgument || strcmp(message, want_message))
            ++w->wrong;
    }
    return 0;
}

static void threads_merging_at_once_keep_their_results(void) {
    enum { kWorkers = 4 };
    worker workers[kWorkers];
    HANDLE threads[kWorkers];
    for (int i = 0; i < kWorkers; ++i) {
        memset(&workers[i], 0, sizeof workers[i]);
        workers[i].index = i;
        threads[i] = CreateThread(NULL, 0, worker_run, &workers[i], 0, NULL);
        CHECK(threads[i] != NULL);
    }
    for (int i = 0; i < kWorkers; ++i) {
        if (threads[i] == NULL) continue;
        CHECK_INT(WaitForSingleObject(threads[i], 60000), WAIT_OBJECT_0);
        CloseHandle(threads[i]);
        CHECK_INT(workers[i].wrong, 0);
    }
}

const qx_test_case windows_tests[] = {
    {"windows_output_open_elsewhere_is_not_touched", output_open_elsewhere_is_not_touched},
    {"windows_share_modes_during_a_merge", share_modes_during_a_merge},
    {"windows_input_open_for_writing_elsewhere_is_read", input_open_for_writing_elsewhere_is_read},
    {"windows_output_that_is_the_input_under_another_name", output_that_is_the_input_under_another_name},
    {"windows_eight_bit_names_reach_the_file_system_unchanged", eight_bit_names_reach_the_file_system_unchanged},
    {"windows_threads_merging_at_once_keep_their_results", threads_merging_at_once_keep_their_results},
};
const size_t windows_test_count = QX_COUNT(windows_tests);

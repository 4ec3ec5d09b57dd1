/* Unloading the library releases its state; loading it again starts afresh. */
#include <stdio.h>
#include <stdlib.h>

#include "qx_host.h"
#include "qx_tests.h"

static void reloading_starts_afresh(void) {
    for (int round = 0; round < 2; ++round) {
        set_var("a", "1");
        qx.LookupAnswerRT("stale", 5);
        qx_unload();
        /* Something pinning the library would keep its old state: say so rather than pass. */
        if (!CHECK(!qx_is_mapped(qx_library_path))) puts("  the library stayed loaded");
        if (!CHECK(qx_load(qx_library_path) == 0)) {
            puts("  cannot load the library again; stopping");
            exit(2);
        }
        host h;
        host_init(&h);
        merge_call call = {.source = srcText, .target = dstMemory, .text = "[<<a>>]"};
        CHECK_INT(run_merge(&h, &call), msOk);
        CHECK_STR(h.result.data, h.result.len, "[]");
        CHECK_INT(h.lookup_calls, 1);
        CHECK_INT(qx.LastErrorRT(NULL, NULL), msOk);
        host_free(&h);
    }
}

const qx_test_case lifecycle_tests[] = {
    {"reloading_starts_afresh", reloading_starts_afresh},
};
const size_t lifecycle_test_count = QX_COUNT(lifecycle_tests);

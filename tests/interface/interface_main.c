/* The C host that drives the built library only through qelsorbx.h, loading it at run time.
 * Usage: qx_interface_test <library> [name filter] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qx_files.h"
#include "qx_loader.h"
#include "qx_tests.h"

const char *qx_library_path;

/* Every test starts with an empty table, no answer and an empty scratch folder. */
static void fresh_state(void) {
    qx.ClearVarsRT();
    qx.LookupAnswerRT(NULL, 0);
    qx_scratch_remove();
    if (qx_scratch_create() != 0) {
        puts("cannot create a scratch folder");
        exit(2);
    }
}

int main(int argc, char **argv) {
    if (argc < 2) {
        puts("usage: qx_interface_test <library> [name filter]");
        return 2;
    }
    qx_library_path = argv[1];
    const char *filter = argc > 2 ? argv[2] : NULL;
    if (qx_load(qx_library_path) != 0) return 2;

    static const struct {
        const qx_test_case *tests;
        const size_t *count;
    } groups[] = {
        {endpoint_tests, &endpoint_test_count},   {failure_tests, &failure_test_count},
        {departure_tests, &departure_test_count}, {edge_tests, &edge_test_count},
        {lifecycle_tests, &lifecycle_test_count},
#ifdef _WIN32
        {windows_tests, &windows_test_count},
#endif
    };
    size_t total = 0;
    for (size_t g = 0; g < QX_COUNT(groups); ++g) total += *groups[g].count;
    qx_test_case *all = malloc(total * sizeof *all);
    if (!all) return 2;
    size_t next = 0;
    for (size_t g = 0; g < QX_COUNT(groups); ++g) {
        memcpy(all + next, groups[g].tests, *groups[g].count * sizeof *all);
        next += *groups[g].count;
    }
    const int failed = qx_run_tests(all, total, filter, fresh_state);
    free(all);
    qx_unload();
    qx_scratch_remove();
    return failed ? 1 : 0;
}

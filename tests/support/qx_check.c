/*
 * Checks print a failure and count it in one static counter, and the runner turns that counter
 * into a verdict per test. A failed check does not end the test; it returns 0 and leaves that
 * decision to the caller. Because the counter is shared and unguarded, checks belong on the thread
 * that runs the tests.
 */
#include "qx_check.h"

#include <stdio.h>
#include <string.h>

static int current_failures;

int qx_check_(int ok, const char *file, int line, const char *expr) {
    if (!ok) {
        ++current_failures;
        printf("%s:%d: CHECK(%s) failed\n", file, line, expr);
    }
    return ok;
}

/* Shows bytes as C would write them, so zero bytes and line breaks are visible. */
static void print_escaped(const char *data, size_t len) {
    /* Long data is cut to 200 bytes; the full length is then printed after the closing quote. */
    const size_t shown = len > 200 ? 200 : len;
    putchar('"');
    for (size_t i = 0; i < shown; ++i) {
        /* Where char is signed, byte 0xFF would otherwise widen to a negative int and print as
           \xffffffff instead of \xff. */
        const unsigned char c = (unsigned char)data[i];
        if (c == '"' || c == '\\') printf("\\%c", c);
        else if (c >= 32 && c < 127) putchar(c);
        else printf("\\x%02x", c);
    }
    putchar('"');
    if (shown < len) printf("... (%lu bytes)", (unsigned long)len);
}

int qx_check_bytes_(const char *got, size_t gotlen, const char *want, size_t wantlen,
                    const char *file, int line, const char *expr) {
    /* Two empty values match even if got is null, since memcmp is then skipped; a null got with a
       nonzero expected length counts as a difference. */
    const int ok = gotlen == wantlen && (wantlen == 0 || (got && memcmp(got, want, wantlen) == 0));
    if (!ok) {
        ++current_failures;
        printf("%s:%d: %s differs\n  got:  ", file, line, expr);
        if (got) print_escaped(got, gotlen);
        else printf("(null)");
        printf("\n  want: ");
        print_escaped(want, wantlen);
        putchar('\n');
    }
    return ok;
}

int qx_check_int_(int64_t got, int64_t want, const char *file, int line, const char *expr) {
    const int ok = got == want;
    if (!ok) {
        ++current_failures;
        printf("%s:%d: CHECK(%s) failed: got %lld, want %lld\n", file, line, expr,
               (long long)got, (long long)want);
    }
    return ok;
}

size_t qx_strlen_(const char *s) { return strlen(s); }

int qx_run_tests(const qx_test_case *tests, size_t count, const char *filter, void (*before)(void)) {
    int passed = 0;
    int failed = 0;
    for (size_t i = 0; i < count; ++i) {
        if (filter && !strstr(tests[i].name, filter)) continue;
        /* Reset ahead of the before hook, so a check that fails in the hook counts against the
           test that follows it. */
        current_failures = 0;
        if (before) before();
        tests[i].run();
        if (current_failures) {
            ++failed;
            printf("FAILED %s\n", tests[i].name);
        } else {
            ++passed;
        }
        /* Flushed after each test so that a later crash cannot lose the results already printed. */
        fflush(stdout);
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed;
}

/* A minimal test framework for the C hosts: a table of test functions, checks that report
 * file:line and the failing expression, and a closing line "N passed, N failed". */
#ifndef QX_CHECK_H
#define QX_CHECK_H

#include <stddef.h>
#include <stdint.h>

typedef struct qx_test_case {
    const char *name;
    void (*run)(void);
} qx_test_case;

/* Each check returns whether it held, so a test can stop where going on would make no sense. */
#define CHECK(expr) qx_check_((expr) ? 1 : 0, __FILE__, __LINE__, #expr)
/* Compares Len bytes at Got with the zero-terminated or counted expectation. */
#define CHECK_BYTES(got, gotlen, want, wantlen) \
    qx_check_bytes_((got), (size_t)(gotlen), (want), (size_t)(wantlen), __FILE__, __LINE__, #got)
#define CHECK_STR(got, gotlen, want) CHECK_BYTES((got), (gotlen), (want), qx_strlen_(want))
#define CHECK_INT(got, want) qx_check_int_((int64_t)(got), (int64_t)(want), __FILE__, __LINE__, #got " == " #want)

int qx_check_(int ok, const char *file, int line, const char *expr);
int qx_check_bytes_(const char *got, size_t gotlen, const char *want, size_t wantlen,
                    const char *file, int line, const char *expr);
int qx_check_int_(int64_t got, int64_t want, const char *file, int line, const char *expr);
size_t qx_strlen_(const char *s);

/* Runs every test of the table whose name contains Filter (all when Filter is null), calling
 * Before ahead of each; prints each failed test and the closing line; returns the number of
 * failed tests. */
int qx_run_tests(const qx_test_case *tests, size_t count, const char *filter, void (*before)(void));

#endif

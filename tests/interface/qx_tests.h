/* The interface test groups; each file adds its table to the one program. */
#ifndef QX_TESTS_H
#define QX_TESTS_H

#include <stddef.h>

#include "qx_check.h"

/* The library under test, as given on the command line. */
extern const char *qx_library_path;

#define QX_TEST_GROUP(group)                       \
    extern const qx_test_case group##_tests[];     \
    extern const size_t group##_test_count;
QX_TEST_GROUP(endpoint)
QX_TEST_GROUP(failure)
QX_TEST_GROUP(departure)
QX_TEST_GROUP(edge)
QX_TEST_GROUP(lifecycle)
#ifdef _WIN32
QX_TEST_GROUP(windows) /* tests/windows: share modes and names of the Windows file functions */
#endif

#define QX_COUNT(table) (sizeof(table) / sizeof((table)[0]))

#endif

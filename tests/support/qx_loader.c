/*
 * Fills the global table qx with the library's entry points, so that tests call through pointers
 * instead of linking to the library. Small wrappers hide the two systems' loader calls, and
 * qx_load and qx_unload are written once on top of them. The handle and the table are set and
 * cleared together, which means pointers copied out of qx must not be used after qx_unload.
 */
#ifndef _WIN32
#  define _GNU_SOURCE /* RTLD_NOLOAD */
#endif
#include "qx_loader.h"

#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#  include <windows.h>
typedef HMODULE qx_handle;
#else
#  include <dlfcn.h>
typedef void *qx_handle;
#endif

/* The pointer types above must be exactly those of the header's declarations. The operands of
 * _Generic are not evaluated, so the library's symbols are named here without being linked. */
#define QX_SAME_TYPE(fn) _Static_assert(_Generic(&fn, qx_##fn##_fn: 1, default: 0), #fn " type")
/* A signature changed in only one of the two headers stops the build here, before any call could
   go through a pointer of the wrong type. */
QX_SAME_TYPE(ClearVarsRT);
QX_SAME_TYPE(SetVarsRT);
QX_SAME_TYPE(LookupAnswerRT);
QX_SAME_TYPE(MergeRT);
QX_SAME_TYPE(LastErrorRT);
QX_SAME_TYPE(AbortMergeRT);

qx_api qx;
static qx_handle library;

#ifdef _WIN32
static qx_handle open_library(const char *path) { return LoadLibraryA(path); }
static void close_library(qx_handle handle) { FreeLibrary(handle); }
static void *symbol(qx_handle handle, const char *name) {
    FARPROC address = GetProcAddress(handle, name);
    void *result;
    /* Copies the bytes because ISO C defines no cast between function and object pointers. */
    memcpy(&result, &address, sizeof result);
    return result;
}
static void print_load_error(const char *what) {
    printf("%s failed: error %lu\n", what, (unsigned long)GetLastError());
}
int qx_is_mapped(const char *path) {
    const char *base = strrchr(path, '\\');
    const char *slash = strrchr(path, '/');
    /* Takes whichever separator comes last, so for a mixed path such as "out\bin/x.dll" the module
       is looked up as "x.dll"; a path with no separator is used whole. */
    if (!base || (slash && slash > base)) base = slash;
    return GetModuleHandleA(base ? base + 1 : path) != NULL;
}
#else
/* RTLD_NOW makes an unresolved function symbol fail the load itself rather than a later call in
   the middle of a test. */
static qx_handle open_library(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void close_library(qx_handle handle) { dlclose(handle); }
static void *symbol(qx_handle handle, const char *name) { return dlsym(handle, name); }
static void print_load_error(const char *what) { printf("%s failed: %s\n", what, dlerror()); }
int qx_is_mapped(const char *path) {
    qx_handle handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    /* RTLD_NOLOAD loads nothing, but on success it adds a reference; without this dlclose the
       check itself would keep the library mapped. */
    if (handle) dlclose(handle);
    return handle != NULL;
}
#endif

/* Object and function pointers have the same representation on every platform we load on. */
#define QX_RESOLVE(fn)                                         \
    do {                                                       \
        void *address = symbol(library, #fn);                  \
        if (!address) {                                        \
            print_load_error("resolving " #fn);                \
            qx_unload();                                       \
            return -1;                                         \
        }                                                      \
        memcpy(&qx.fn, &address, sizeof qx.fn);                \
    } while (0)

int qx_load(const char *path) {
    library = open_library(path);
    if (!library) {
        print_load_error("loading the library");
        return -1;
    }
    /* Each QX_RESOLVE can return -1 from qx_load itself. It prints the error before unloading,
       because the unload may replace what GetLastError or dlerror reports. */
    QX_RESOLVE(ClearVarsRT);
    QX_RESOLVE(SetVarsRT);
    QX_RESOLVE(LookupAnswerRT);
    QX_RESOLVE(MergeRT);
    QX_RESOLVE(LastErrorRT);
    QX_RESOLVE(AbortMergeRT);
    return 0;
}

/* Also works after a partial load or with nothing loaded: the handle is closed only if set, and
   the table is zeroed either way. */
void qx_unload(void) {
    if (library) close_library(library);
    library = NULL;
    memset(&qx, 0, sizeof qx);
}

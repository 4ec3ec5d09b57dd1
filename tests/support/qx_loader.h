/* Loads the built library at run time and fetches its six functions by name, the way a host
 * that does not link against it does: dlopen/dlsym on POSIX, LoadLibraryA/GetProcAddress on
 * Windows. */
#ifndef QX_LOADER_H
#define QX_LOADER_H

#include "qelsorbx.h"

typedef TMergeStatus (QX_CALL *qx_ClearVarsRT_fn)(void);
typedef TMergeStatus (QX_CALL *qx_SetVarsRT_fn)(const char *Name, int32_t NameLen,
                                                const char *Value, int32_t ValueLen);
typedef TMergeStatus (QX_CALL *qx_LookupAnswerRT_fn)(const char *Answer, int32_t AnswerLen);
typedef TMergeStatus (QX_CALL *qx_MergeRT_fn)(TMergeSourceKind SourceKind,
    TMergeTargetKind TargetKind, const char *StartDelim, int32_t StartDelimLen,
    const char *EndDelim, int32_t EndDelimLen, const char *SourceText, int32_t SourceTextLen,
    const char *SourceFile, int32_t SourceFileLen, const char *TargetFile, int32_t TargetFileLen,
    TMergeStream *SourceStream, TMergeStream *TargetStream, TMergeContext Context,
    TMergeProgressProc OnProgress, TMergeLookupProc OnLookup, TMergeResultProc OnResult);
typedef TMergeStatus (QX_CALL *qx_LastErrorRT_fn)(const char **Message, int32_t *MessageLen);
typedef void (QX_CALL *qx_AbortMergeRT_fn)(const char *Message, int32_t MessageLen);

/* The library's functions while it is loaded; all null otherwise. */
typedef struct qx_api {
    qx_ClearVarsRT_fn ClearVarsRT;
    qx_SetVarsRT_fn SetVarsRT;
    qx_LookupAnswerRT_fn LookupAnswerRT;
    qx_MergeRT_fn MergeRT;
    qx_LastErrorRT_fn LastErrorRT;
    qx_AbortMergeRT_fn AbortMergeRT;
} qx_api;

extern qx_api qx;

/* Loads the library at Path and resolves all six functions. Returns 0 on success; otherwise
 * prints why, leaves nothing loaded and returns -1. */
int qx_load(const char *path);

/* Unloads the library loaded by qx_load (if any) and clears qx. */
void qx_unload(void);

/* Whether the library at Path is still mapped into the process. */
int qx_is_mapped(const char *path);

#endif

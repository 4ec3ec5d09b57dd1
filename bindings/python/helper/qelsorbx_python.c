/*
 * The Python package's native half: the work that would otherwise cost a call into Python for
 * every variable, every field left unnamed and every progress report. A plain C library that the
 * package drives through ctypes; it is not a Python extension, and this file knows nothing of
 * Python (qelsorbx_python_vars.c, where built, reads the package's mappings).
 *
 * It does not link the qelsorbx library: the package hands it the addresses of the exports it
 * loaded (qxp_bind), so that both always talk to the same copy, and so to the same table.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qelsorbx_python.h"

typedef TMergeStatus (QX_CALL *TLookupAnswerProc)(const char *, int32_t);
typedef void (QX_CALL *TAbortMergeProc)(const char *, int32_t);
typedef TMergeStatus (QX_CALL *TMergeProc)(TMergeSourceKind, TMergeTargetKind, const char *,
    int32_t, const char *, int32_t, const char *, int32_t, const char *, int32_t, const char *,
    int32_t, TMergeStream *, TMergeStream *, TMergeContext, TMergeProgressProc, TMergeLookupProc,
    TMergeResultProc);

TSetVarsProc SetVars;
static TLookupAnswerProc LookupAnswer;
static TAbortMergeProc AbortMerge;
static TMergeProc Merge;

/* The host's lookup: it answers through LookupAnswerRT and returns nonzero, or returns 0 when it
 * has no value for the name. */
typedef int32_t (QX_CALL *TQxpLookupProc)(TMergeContext Context, const char *Name, int32_t NameLen);

enum { qxpMissingEmpty = 0, qxpMissingKeep = 1, qxpMissingError = 2 };

/* One merge, or one after another. The host fills the first part and starts zeroed; the
 * helper owns the rest, and keeps the room of the memory output for the next merge until
 * qxp_release. */
typedef struct TQxpMerge {
    TMergeProgressProc Progress; /* the host's, called once for each new percent; may be null */
    TQxpLookupProc Lookup;       /* the host's lookup; may be null */
    int32_t Missing;             /* what a field without a value becomes: qxpMissing... */
    const char *Start;
    int32_t StartLen;
    const char *End;
    int32_t EndLen;

    int32_t LastPercent;         /* the last percent passed on, -1 before the first */
    int32_t ResultLost;          /* nonzero when the memory output could not be kept */
    char *Result;                /* the memory output, zero-terminated, kept for the next merge */
    int32_t ResultLen;
    size_t ResultRoom;
    char *Scratch;               /* room for a field as written */
    size_t ScratchSize;
} TQxpMerge;

QXP_EXPORT void qxp_bind(void *SetVarsRT, void *LookupAnswerRT, void *AbortMergeRT, void *MergeRT) {
    SetVars = (TSetVarsProc)(uintptr_t)SetVarsRT;
    LookupAnswer = (TLookupAnswerProc)(uintptr_t)LookupAnswerRT;
    AbortMerge = (TAbortMergeProc)(uintptr_t)AbortMergeRT;
    Merge = (TMergeProc)(uintptr_t)MergeRT;
}

/* The next of the items one after another at *At, up to End: its length is the next of
 * Lengths (32-bit numbers with no promise of alignment: the bytes of a Python array), or, when
 * Lengths is null, it ends at the next zero byte or at End. */
static const char *NextItem(const char **At, const char *End, const char *Lengths, size_t Index,
                            int32_t *Length) {
    const char *Item = *At;
    if (Lengths != NULL) {
        memcpy(Length, Lengths + Index * sizeof(int32_t), sizeof(int32_t));
        *At += *Length;
        return Item;
    }
    const char *Zero = memchr(Item, 0, (size_t)(End - Item));
    const char *Stop = Zero != NULL ? Zero : End;
    *Length = (int32_t)(Stop - Item); /* the package sends no item of 2 GiB or more */
    *At = Zero != NULL ? Zero + 1 : End;
    return Item;
}

/* Sets Count variables in one call from Size bytes at Bytes: the names one after another, then
 * the values, each with its length in Lengths (the names', then the values'), or, when Lengths
 * is null, each but the last followed by a zero byte. Stops at the first failure. */
QXP_EXPORT TMergeStatus qxp_set_vars(const char *Bytes, size_t Size, const char *Lengths,
                                     int32_t Count) {
    const char *const End = Bytes + Size;
    const char *Names = Bytes;
    /* The values begin after the names: past their lengths' sum, or past Count zero bytes. */
    const char *Values = Bytes;
    for (int32_t Index = 0; Index < Count; ++Index) {
        int32_t Length;
        NextItem(&Values, End, Lengths, (size_t)Index, &Length);
    }
    const char *ValueLengths = Lengths != NULL ? Lengths + (size_t)Count * sizeof(int32_t) : NULL;
    TMergeStatus Status = msOk;
    for (int32_t Index = 0; Index < Count && Status == msOk; ++Index) {
        int32_t NameLen, ValueLen;
        const char *Name = NextItem(&Names, End, Lengths, (size_t)Index, &NameLen);
        const char *Value = NextItem(&Values, End, ValueLengths, (size_t)Index, &ValueLen);
        Status = SetVars(Name, NameLen, Value, ValueLen);
    }
    return Status;
}

static const char kOutOfMemory[] = "Out of memory";

/* Prefix + the field as written (start delimiter, name, end delimiter) in M's scratch room, its
 * length in *Length; null when memory ran out or the text would pass a 32-bit count. */
static const char *AsWritten(TQxpMerge *M, const char *Prefix, size_t PrefixLen, const char *Name,
                             size_t NameLen, size_t *Length) {
    const size_t StartLen = M->StartLen > 0 ? (size_t)M->StartLen : 0;
    const size_t EndLen = M->EndLen > 0 ? (size_t)M->EndLen : 0;
    const size_t Need = PrefixLen + StartLen + NameLen + EndLen;
    if (Need > INT32_MAX) return NULL;
    if (Need > M->ScratchSize) {
        char *Room = realloc(M->Scratch, Need);
        if (Room == NULL) return NULL;
        M->Scratch = Room;
        M->ScratchSize = Need;
    }
    char *Out = M->Scratch;
    memcpy(Out, Prefix, PrefixLen);
    if (StartLen) memcpy(Out + PrefixLen, M->Start, StartLen);
    memcpy(Out + PrefixLen + StartLen, Name, NameLen);
    if (EndLen) memcpy(Out + PrefixLen + StartLen + NameLen, M->End, EndLen);
    *Length = Need;
    return M->Scratch;
}

static void QX_CALL OnLookup(TMergeContext Context, const char *Name, int32_t NameLen) {
    TQxpMerge *M = (TQxpMerge *)Context;
    if (M->Lookup != NULL && M->Lookup(0, Name, NameLen)) return;
    size_t Length = 0;
    const char *Text;
    switch (M->Missing) {
    case qxpMissingKeep:
        Text = AsWritten(M, "", 0, Name, (size_t)NameLen, &Length);
        if (Text == NULL) break;
        LookupAnswer(Text, (int32_t)Length);
        return;
    case qxpMissingError: {
        static const char Before[] = "No value for the field ";
        Text = AsWritten(M, Before, sizeof Before - 1, Name, (size_t)NameLen, &Length);
        if (Text == NULL) break;
        AbortMerge(Text, (int32_t)Length);
        return;
    }
    default:
        LookupAnswer(NULL, 0);
        return;
    }
    AbortMerge(kOutOfMemory, (int32_t)(sizeof kOutOfMemory - 1));
}

static void QX_CALL OnProgress(TMergeContext Context, int32_t Percent) {
    TQxpMerge *M = (TQxpMerge *)Context;
    if (Percent == M->LastPercent) return;
    M->LastPercent = Percent;
    M->Progress(0, Percent);
}

static void QX_CALL OnResult(TMergeContext Context, const char *Data, int32_t DataLen) {
    TQxpMerge *M = (TQxpMerge *)Context;
    const size_t Need = (size_t)DataLen + 1;
    if (Need > M->ResultRoom) {
        free(M->Result);
        M->ResultRoom = 0;
        M->Result = malloc(Need);
        if (M->Result == NULL) {
            M->ResultLost = 1;
            return;
        }
        M->ResultRoom = Need;
    }
    memcpy(M->Result, Data, Need);
    M->ResultLen = DataLen;
}

/* MergeRT with M's delimiters, progress and lookup, every field without a value made what
 * M->Missing says, and the memory output kept in M->Result. Returns MergeRT's status, or
 * msOutOfMemory when it succeeded but its output could not be kept. */
QXP_EXPORT TMergeStatus qxp_merge(TQxpMerge *M, TMergeSourceKind SourceKind,
    TMergeTargetKind TargetKind, const char *SourceText, int32_t SourceTextLen,
    const char *SourceFile, int32_t SourceFileLen, const char *TargetFile, int32_t TargetFileLen,
    TMergeStream *SourceStream, TMergeStream *TargetStream) {
    M->LastPercent = -1;
    M->ResultLost = 0;
    M->ResultLen = 0;
    M->Scratch = NULL;
    M->ScratchSize = 0;
    TMergeStatus Status = Merge(SourceKind, TargetKind, M->Start, M->StartLen, M->End, M->EndLen,
        SourceText, SourceTextLen, SourceFile, SourceFileLen, TargetFile, TargetFileLen,
        SourceStream, TargetStream, (TMergeContext)M, M->Progress ? OnProgress : NULL, OnLookup,
        TargetKind == dstMemory ? OnResult : NULL);
    free(M->Scratch);
    M->Scratch = NULL;
    if (Status == msOk && M->ResultLost) Status = msOutOfMemory;
    return Status;
}

/* qxp_merge of a text to memory: the merge made often enough that its arguments' cost counts. */
QXP_EXPORT TMergeStatus qxp_merge_text(TQxpMerge *M, const char *Text, int32_t TextLen) {
    return qxp_merge(M, srcText, dstMemory, Text, TextLen, NULL, 0, NULL, 0, NULL, NULL);
}

/* Frees what qxp_merge kept of M. */
QXP_EXPORT void qxp_release(TQxpMerge *M) {
    free(M->Result);
    M->Result = NULL;
    M->ResultLen = 0;
    M->ResultRoom = 0;
}

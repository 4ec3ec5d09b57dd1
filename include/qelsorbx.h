/*
 * qelsorbx: merges values into text templates.
 *
 * A host fills a process-wide table of named variables (SetVarsRT, ClearVarsRT) and asks the
 * library to merge (MergeRT): the input is copied to the output and every field, a start
 * delimiter + name + end delimiter, is replaced by the value of the variable of that name. Names
 * are matched without regard to letter case under the user's default locale. Names the table
 * lacks are asked of the host through OnLookup, which answers with LookupAnswerRT.
 *
 * Strings cross the interface as counted strings: a pointer and a signed 32-bit length in bytes.
 * No terminator is read; any byte, zero included, is allowed. A length of zero or less is the
 * empty string and the pointer is then not read (it may be null). Strings handed to callbacks are
 * always followed by a zero byte and are never null.
 *
 * Every function returns a status and never lets an exception escape. LastErrorRT tells the
 * status and message of the calling thread's most recent call.
 *
 * Threads: the library keeps one state for the whole process and may be called from any thread.
 * Every function takes one process-wide lock for as long as it runs (AbortMergeRT only when it
 * can have it at once), so calls from different threads take turns; a merge holds it
 * until MergeRT returns. Callbacks run on the thread that called MergeRT, nested inside it, and
 * the calls they make into the library take the lock again on that thread. The one rule this
 * leaves: a callback or stream operation must not wait for another thread that is itself
 * calling the library, since that thread waits for the merge. A thread that ends inside the
 * host's code (pthread_exit there, or pthread_cancel at a cancellation point such as a blocking
 * read in a stream's Read) unwinds through the library, which releases the lock and what the
 * merge opened on its way out and records nothing; the other threads go on as before. The
 * host's code must then be built with unwind tables (a C host: -fexceptions).
 *
 * fork (POSIX): in the child, every function may be called from any of its threads. If no thread
 * was inside a call of the library at the fork, the child finds the table and the answer slot
 * as the parent had them; so it does if the forking thread itself was, from a callback, and the
 * child is then still inside that merge. If another thread was, the child's library starts
 * afresh, as when loaded: an empty table and answer slot. docs/THREADS.md tells more.
 *
 * Calls back into the library. The three callbacks of a merge and the three operations of its
 * host streams (together, "the host's code" below) may call every function, with these effects:
 *   SetVarsRT, ClearVarsRT  change the table at once. The merge looks each field up when it has
 *                           read the field's end delimiter, so the change holds for every field
 *                           it has not yet looked up: from OnProgress, for the field after that
 *                           report on; from OnLookup, for the fields after the one asked about
 *                           (which takes the answer); from a stream operation, for the fields
 *                           not yet looked up, which depends on how far the input was read ahead.
 *   LookupAnswerRT          from OnLookup, the value of the field asked about; from anywhere
 *                           else, it waits in the answer slot and is what the next field left
 *                           unanswered takes.
 *   MergeRT                 a merge of its own, run whole before the call returns, with its own
 *                           arguments and callbacks; it sees the table and the answer slot as
 *                           they stand and may leave another answer in the slot. It does not
 *                           stop or disturb the merge around it, nor hear its requests to stop.
 *   AbortMergeRT            stops the innermost merge running on this thread as soon as the
 *                           host's code that asked returns, from a stream operation as from a
 *                           callback; that MergeRT returns msAborted with the message. From
 *                           OnResult the result has been handed over already.
 *   LastErrorRT             the status and message of this thread's most recent call that has
 *                           returned: the running MergeRT's own outcome is not known yet.
 * A C++ exception that the host's code throws is caught at the library's edge and stops the merge
 * as AbortMergeRT would, with what() as the message (or "The host raised an unknown exception").
 * That needs host and library to share one C++ run-time; a host written otherwise, or built by
 * another compiler on Windows, catches its own exceptions and calls AbortMergeRT.
 *
 * Lifetimes. Name (OnLookup) and Data (OnResult) stay valid and unchanged until the callback
 * returns, whatever it calls meanwhile. The Buffer of a Read may be filled with up to Count bytes
 * until Read returns; the Buffer of a Write holds its Count bytes until Write returns, and is the
 * library's own copy, so that a table change the Write makes does not touch it. The host keeps
 * nothing of either pointer after its code returns.
 */
#ifndef QELSORBX_H
#define QELSORBX_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#  define QX_CALL __stdcall
#else
#  define QX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t  TMergeSourceKind;   /* srcText = 0, srcFile = 1, srcStream = 2 */
typedef uint8_t  TMergeTargetKind;   /* dstMemory = 0, dstFile = 1, dstStream = 2 */
typedef intptr_t TMergeContext;      /* the host's context value, handed unchanged to every callback */
typedef int32_t  TMergeStatus;       /* msOk = 0, msMissingFile = 1, msFileOpen = 2, msFileCreate = 3,
                                        msStreamRead = 4, msStreamWrite = 5, msOutOfMemory = 6,
                                        msAborted = 7, msBadArgument = 8 */

enum {
    srcText = 0,   /* the template is SourceText */
    srcFile = 1,   /* the template is the file named by SourceFile */
    srcStream = 2  /* the template is SourceStream, read from its current position to its end
                      (empty if it stands at or past its end) */
};

enum {
    dstMemory = 0, /* the merged text is handed to OnResult at the end */
    dstFile = 1,   /* the merged text replaces the content of the file named by TargetFile */
    dstStream = 2  /* the merged text is written to TargetStream from its current position on */
};

enum {
    msOk = 0,
    msMissingFile = 1, /* srcFile names no regular file */
    msFileOpen = 2,    /* a file exists but cannot be opened (or another holds it) */
    msFileCreate = 3,  /* the output file cannot be created */
    msStreamRead = 4,  /* a read delivered fewer bytes than asked */
    msStreamWrite = 5, /* a write took fewer bytes than asked */
    msOutOfMemory = 6, /* memory ran out, or a memory output would pass 2,147,483,647 bytes */
    msAborted = 7,     /* the host's code called AbortMergeRT or threw */
    msBadArgument = 8  /* a null pointer with a positive length, a kind out of range, a null stream */
};

/* Progress of a merge: Percent runs from 0 to 100 and never decreases; 100 is always the last
 * report. Called before each search for a field and once at the end. May call the library (see
 * the top of this file). */
typedef void (QX_CALL *TMergeProgressProc)(TMergeContext Context, int32_t Percent);

/* A field whose name the variable table lacks. Name (NameLen bytes, zero-terminated, valid until
 * the callback returns) is the text between the delimiters exactly as it stands. The host answers
 * by calling LookupAnswerRT before it returns; without an answer the field takes the most recent
 * answer ever given, or nothing. Called again for every occurrence. May call the library. */
typedef void (QX_CALL *TMergeLookupProc)(TMergeContext Context, const char *Name, int32_t NameLen);

/* The whole merged text of a dstMemory merge, called exactly once at the end (also with DataLen
 * 0). Data is zero-terminated and valid until the callback returns. May call the library. */
typedef void (QX_CALL *TMergeResultProc)(TMergeContext Context, const char *Data, int32_t DataLen);

/* A host's stream object: the library drives it only through these three operations. An input
 * stream may leave Seek null when it cannot seek (a pipe, a socket, a decompressor): it is then
 * read from where it stands until a Read returns fewer bytes than asked, its size is never
 * asked, and progress is reported only as 100 at the end. Since such a stream cannot be read
 * again, the library holds in memory what lies between a start delimiter and its end delimiter,
 * or the end of the input where none follows: an input with long stretches like that wants a
 * stream that can seek. An output is never sought. */
typedef struct TMergeStream {
    void *Self;
    int32_t (QX_CALL *Read)(void *Self, void *Buffer, int32_t Count);        /* bytes read, fewer at the end, < 0 on failure;
                                                                                more than Count is a failure too */
    int32_t (QX_CALL *Write)(void *Self, const void *Buffer, int32_t Count); /* bytes written, fewer or < 0 on failure */
    int64_t (QX_CALL *Seek)(void *Self, int64_t Offset, int32_t Origin);     /* Origin 0 = begin, 1 = current, 2 = end;
                                                                                returns the new position, < 0 on failure */
} TMergeStream;

/* Removes every variable. */
TMergeStatus QX_CALL ClearVarsRT(void);

/* Adds a variable, or replaces the value of the one whose name equals Name letter case aside (it
 * keeps the spelling it was first set with). Names and values may be empty. */
TMergeStatus QX_CALL SetVarsRT(const char *Name, int32_t NameLen, const char *Value, int32_t ValueLen);

/* Leaves the answer to the current OnLookup call. The answer is kept until the next call, also
 * from one merge to the next. */
TMergeStatus QX_CALL LookupAnswerRT(const char *Answer, int32_t AnswerLen);

/* Runs one merge from the input chosen by SourceKind to the output chosen by TargetKind.
 * Arguments the kinds do not use may be null with length 0. OnProgress, OnLookup and OnResult
 * may be null (a callback that does nothing). The host's streams are used where they stand and
 * left open; files the merge opens are closed before it returns. On failure the output keeps what
 * was written before it. An existing output file is locked against other writers and readers
 * that lock (advisory on POSIX), so naming the input as output fails with msFileOpen and leaves
 * the template intact. */
TMergeStatus QX_CALL MergeRT(TMergeSourceKind SourceKind, TMergeTargetKind TargetKind,
    const char *StartDelim, int32_t StartDelimLen, const char *EndDelim, int32_t EndDelimLen,
    const char *SourceText, int32_t SourceTextLen, const char *SourceFile, int32_t SourceFileLen,
    const char *TargetFile, int32_t TargetFileLen,
    TMergeStream *SourceStream, TMergeStream *TargetStream,
    TMergeContext Context, TMergeProgressProc OnProgress, TMergeLookupProc OnLookup,
    TMergeResultProc OnResult);

/* Returns the status of the calling thread's most recent call other than this one and
 * AbortMergeRT (msOk if it made none), and sets *Message and *MessageLen (either may be null) to
 * its message: zero-terminated, never null, valid until that thread's next call; "" after a
 * success. Calls of other threads change neither. */
TMergeStatus QX_CALL LastErrorRT(const char **Message, int32_t *MessageLen);

/* Called from inside a callback or stream operation of MergeRT: the merge stops as soon as that
 * callback or operation returns, and MergeRT returns msAborted with Message as its message (the
 * last one, if it is called more than once meanwhile). The request belongs to the merge whose
 * callback made it: a merge the callback then runs itself runs whole. Outside a merge it does
 * nothing and returns at once, also when another thread is merging: to stop that merge, set a
 * flag that its callbacks check. */
void         QX_CALL AbortMergeRT(const char *Message, int32_t MessageLen);

#ifdef __cplusplus
}
#endif

#endif /* QELSORBX_H */

/* A minimal host: fills the variable table, merges a template held in memory, answers the one
 * name the table lacks through the lookup callback, and prints the merged text. */
#include <stdio.h>
#include <string.h>

#include "qelsorbx.h"

static void QX_CALL OnLookup(TMergeContext Context, const char *Name, int32_t NameLen) {
    (void)Context;
    if (NameLen == 4 && memcmp(Name, "date", 4) == 0)
        LookupAnswerRT("22 December 2026", 16);
    else
        AbortMergeRT("unknown field", 13);
}

static void QX_CALL OnResult(TMergeContext Context, const char *Data, int32_t DataLen) {
    fwrite(Data, 1, (size_t)DataLen, (FILE *)Context);
}

int main(void) {
    const char *Template = "Dear <<Name>>,\nyour order <<order>> ships on <<date>>.\n";
    const char *Message;
    SetVarsRT("name", 4, "Ann Smith", 9);
    SetVarsRT("order", 5, "#1042", 5);
    if (MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, Template, (int32_t)strlen(Template),
                NULL, 0, NULL, 0, NULL, NULL, (TMergeContext)stdout, NULL, OnLookup,
                OnResult) != msOk) {
        LastErrorRT(&Message, NULL);
        fprintf(stderr, "merge failed: %s\n", Message);
        return 1;
    }
    return 0;
}

/* The smallest host: one variable, one merge in memory, the result on standard output. It is
 * built against an installed qelsorbx, or one built in the same tree, to show that a user's
 * build finds the header and the library and that the program then runs. */
#include <stdio.h>

#include "qelsorbx.h"

static void QX_CALL OnResult(TMergeContext Context, const char *Data, int32_t DataLen) {
    (void)Context;
    fwrite(Data, 1, (size_t)DataLen, stdout);
}

int main(void) {
    static const char Template[] = "consumed <<how>>\n";
    SetVarsRT("how", 3, "qelsorbx", 8);
    return MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, Template, (int32_t)sizeof Template - 1,
                   NULL, 0, NULL, 0, NULL, NULL, 0, NULL, NULL, OnResult) == msOk ? 0 : 1;
}

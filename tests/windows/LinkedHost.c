/* A host that links to the DLL through its import library, declaring the functions only by
 * including qelsorbx.h: the stdcall-decorated symbols it references must resolve to the plain
 * exported names. */
#include <stdio.h>
#include <string.h>

#include "qelsorbx.h"

static char result[64];
static int32_t result_len = -1;

static void QX_CALL on_progress(TMergeContext context, int32_t percent) {
    (void)context;
    (void)percent;
}

static void QX_CALL on_result(TMergeContext context, const char *data, int32_t len) {
    (void)context;
    if (len >= 0 && len < (int32_t)sizeof result) {
        memcpy(result, data, (size_t)len);
        result_len = len;
    }
}

int main(void) {
    static const char text[] = "Dear <<name>>,";
    if (SetVarsRT("name", 4, "Ann", 3) != msOk) return 1;
    const TMergeStatus status = MergeRT(srcText, dstMemory, "<<", 2, ">>", 2, text,
                                        (int32_t)strlen(text), NULL, 0, NULL, 0, NULL, NULL, 0,
                                        on_progress, NULL, on_result);
    const char *message = NULL;
    int32_t message_len = -1;
    if (status != msOk || LastErrorRT(&message, &message_len) != msOk || message_len != 0 ||
        result_len != 9 || memcmp(result, "Dear Ann,", 9) != 0) {
        printf("merge gave status %d, result \"%.*s\"\n", (int)status, (int)result_len, result);
        return 1;
    }
    AbortMergeRT(NULL, 0);
    if (LookupAnswerRT("x", 1) != msOk || ClearVarsRT() != msOk) return 1;
    puts("the six functions link through the import library");
    return 0;
}

/* What the helper's two sources share. */
#ifndef QELSORBX_PYTHON_H
#define QELSORBX_PYTHON_H

#include <stdint.h>

#include "qelsorbx.h"

#if defined(_WIN32)
#  define QXP_EXPORT __declspec(dllexport)
#else
#  define QXP_EXPORT __attribute__((visibility("default")))
#endif

typedef TMergeStatus (QX_CALL *TSetVarsProc)(const char *, int32_t, const char *, int32_t);

/* The library's SetVarsRT, as qxp_bind gave it. */
extern TSetVarsProc SetVars;

#endif

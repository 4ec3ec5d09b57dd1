"""Finding the qelsorbx library and declaring its six exports for ctypes."""

import ctypes
import os
import sys
from typing import List, Optional

# Every export, callback and stream operation is stdcall on 32-bit Windows and cdecl elsewhere.
if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
    _FUNCTYPE = ctypes.WINFUNCTYPE
    _Loader = ctypes.WinDLL
else:
    _FUNCTYPE = ctypes.CFUNCTYPE
    _Loader = ctypes.CDLL

if sys.platform == "win32":
    _FILE_NAMES = ["qelsorbx.dll"]
elif sys.platform == "darwin":
    _FILE_NAMES = ["libqelsorbx.0.dylib", "libqelsorbx.dylib"]
else:
    _FILE_NAMES = ["libqelsorbx.so.0", "libqelsorbx.so"]

ENVIRONMENT_VARIABLE = "QELSORBX_LIBRARY"

# TMergeContext is intptr_t; the binding passes 0 and keeps its own state in closures.
Context = ctypes.c_ssize_t
Text = ctypes.POINTER(ctypes.c_char)

ProgressProc = _FUNCTYPE(None, Context, ctypes.c_int32)
LookupProc = _FUNCTYPE(None, Context, Text, ctypes.c_int32)
ResultProc = _FUNCTYPE(None, Context, Text, ctypes.c_int32)
StreamRead = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32)
StreamWrite = _FUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32)
StreamSeek = _FUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int32)


class MergeStream(ctypes.Structure):
    """TMergeStream: the host's object and its three operations (Seek may be null)."""

    _fields_ = [
        ("Self", ctypes.c_void_p),
        ("Read", StreamRead),
        ("Write", StreamWrite),
        ("Seek", StreamSeek),
    ]


SRC_TEXT, SRC_FILE, SRC_STREAM = 0, 1, 2
DST_MEMORY, DST_FILE, DST_STREAM = 0, 1, 2


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    counted = [ctypes.c_char_p, ctypes.c_int32]
    lib.ClearVarsRT.argtypes = []
    lib.SetVarsRT.argtypes = counted * 2
    lib.LookupAnswerRT.argtypes = counted
    lib.LastErrorRT.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_int32)]
    lib.AbortMergeRT.argtypes = counted
    lib.MergeRT.argtypes = [
        ctypes.c_uint8, ctypes.c_uint8,
        *counted, *counted,            # StartDelim, EndDelim
        *counted, *counted, *counted,  # SourceText, SourceFile, TargetFile
        ctypes.POINTER(MergeStream), ctypes.POINTER(MergeStream),
        Context, ProgressProc, LookupProc, ResultProc,
    ]
    for name in ("ClearVarsRT", "SetVarsRT", "LookupAnswerRT", "LastErrorRT", "MergeRT"):
        getattr(lib, name).restype = ctypes.c_int32
    lib.AbortMergeRT.restype = None
    return lib


def candidates() -> List[str]:
    """Where the library is looked for, in order: the file QELSORBX_LIBRARY names (alone, when
    it is set), then a copy in this package's folder, then the names the system's loader
    searches its library path for."""
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in _FILE_NAMES]
    return [path for path in beside if os.path.exists(path)] + _FILE_NAMES


def load() -> ctypes.CDLL:
    """Loads the library from the first candidate that loads. Raises OSError naming each place
    tried and why it failed."""
    failures = []
    for candidate in candidates():
        try:
            return _declare(_Loader(candidate))
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    raise OSError("cannot load the qelsorbx library (set " + ENVIRONMENT_VARIABLE +
                  " to its path); tried " + "; ".join(failures))


_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, loaded on first use. The caller holds the module lock."""
    global _library
    if _library is None:
        _library = load()
    return _library

"""Finding the qelsorbx library and the package's native helper, and declaring their functions
for ctypes."""

import ctypes
import os
import sys
from typing import Any, List, Optional, Tuple


def calling_convention(platform: str, pointer_size: int) -> str:
    """The library's calling convention: ``"stdcall"`` for a 32-bit Windows process, where every
    export, callback and stream operation is stdcall, and ``"cdecl"`` elsewhere (a 64-bit
    Windows DLL has the one convention of its processor)."""
    return "stdcall" if platform == "win32" and pointer_size == 4 else "cdecl"


def _loaders(convention: str) -> Tuple[Any, Any]:
    """The library's ctypes loader, whose calls keep the GIL, and its callback factory. The
    library's exports are all short but MergeRT, which the helper makes."""
    if convention == "stdcall":
        class StdcallKeepingGil(ctypes.CDLL):
            _func_flags_ = ctypes._FUNCFLAG_STDCALL | ctypes._FUNCFLAG_PYTHONAPI  # type: ignore

        return StdcallKeepingGil, ctypes.WINFUNCTYPE  # type: ignore[attr-defined]
    return ctypes.PyDLL, ctypes.CFUNCTYPE


CONVENTION = calling_convention(sys.platform, ctypes.sizeof(ctypes.c_void_p))
_Loader, _FUNCTYPE = _loaders(CONVENTION)

if sys.platform == "win32":
    _FILE_NAMES = ["qelsorbx.dll"]
    _HELPER_NAME = "qelsorbx_python.dll"
elif sys.platform == "darwin":
    _FILE_NAMES = ["libqelsorbx.0.dylib", "libqelsorbx.dylib"]
    _HELPER_NAME = "libqelsorbx_python.dylib"
else:
    _FILE_NAMES = ["libqelsorbx.so.0", "libqelsorbx.so"]
    _HELPER_NAME = "libqelsorbx_python.so"

ENVIRONMENT_VARIABLE = "QELSORBX_LIBRARY"
HELPER_VARIABLE = "QELSORBX_PYTHON_HELPER"

# TMergeContext is intptr_t; the binding passes 0 and keeps its own state in closures.
Context = ctypes.c_ssize_t
Text = ctypes.POINTER(ctypes.c_char)

ProgressProc = _FUNCTYPE(None, Context, ctypes.c_int32)
# The helper's lookup: answers through LookupAnswerRT and returns 1, or returns 0 for no value.
LookupProc = _FUNCTYPE(ctypes.c_int32, Context, Text, ctypes.c_int32)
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


class HelperMerge(ctypes.Structure):
    """The helper's TQxpMerge: one merge's callbacks and delimiters, then what the helper keeps."""

    _fields_ = [
        ("Progress", ProgressProc),
        ("Lookup", LookupProc),
        ("Missing", ctypes.c_int32),
        ("Start", ctypes.c_char_p),
        ("StartLen", ctypes.c_int32),
        ("End", ctypes.c_char_p),
        ("EndLen", ctypes.c_int32),
        ("LastPercent", ctypes.c_int32),
        ("ResultLost", ctypes.c_int32),
        ("Result", ctypes.c_void_p),
        ("ResultLen", ctypes.c_int32),
        ("ResultRoom", ctypes.c_size_t),
        ("Scratch", ctypes.c_void_p),
        ("ScratchSize", ctypes.c_size_t),
    ]


SRC_TEXT, SRC_FILE, SRC_STREAM = 0, 1, 2
DST_MEMORY, DST_FILE, DST_STREAM = 0, 1, 2
MISSING = {"empty": 0, "keep": 1, "error": 2}


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    counted = [ctypes.c_char_p, ctypes.c_int32]
    lib.ClearVarsRT.argtypes = []
    lib.SetVarsRT.argtypes = counted * 2
    lib.LookupAnswerRT.argtypes = counted
    lib.LastErrorRT.argtypes = [ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_int32)]
    lib.AbortMergeRT.argtypes = counted
    for name in ("ClearVarsRT", "SetVarsRT", "LookupAnswerRT", "LastErrorRT", "MergeRT"):
        getattr(lib, name).restype = ctypes.c_int32
    lib.AbortMergeRT.restype = None
    return lib


def _declare_helper(helper: ctypes.CDLL) -> ctypes.CDLL:
    helper.qxp_bind.argtypes = [ctypes.c_void_p] * 4
    helper.qxp_bind.restype = None
    helper.qxp_set_vars.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                    ctypes.c_int32]
    helper.qxp_set_vars.restype = ctypes.c_int32
    helper.qxp_merge.argtypes = [
        ctypes.POINTER(HelperMerge), ctypes.c_uint8, ctypes.c_uint8,
        ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,  # SourceText, SourceFile
        ctypes.c_char_p, ctypes.c_int32,                                    # TargetFile
        ctypes.POINTER(MergeStream), ctypes.POINTER(MergeStream)]
    helper.qxp_merge.restype = ctypes.c_int32
    helper.qxp_merge_text.argtypes = [ctypes.POINTER(HelperMerge), ctypes.c_char_p, ctypes.c_int32]
    helper.qxp_merge_text.restype = ctypes.c_int32
    helper.qxp_release.argtypes = [ctypes.POINTER(HelperMerge)]
    helper.qxp_release.restype = None
    return helper


def _set_changed(helper: ctypes.CDLL) -> Any:
    """The helper's walk of a mapping (qxp_set_changed), or None where it has none (a helper
    built without CPython's headers) or the interpreter's objects are not laid out as CPython's
    stable ABI says (a free-threaded CPython). Where there is one, the helper also has
    qxp_forget_changed, which lets go of the mirror the walk keeps."""
    function = getattr(helper, "qxp_set_changed", None)
    free_threaded = "t" in getattr(sys, "abiflags", "")
    if function is None or sys.implementation.name != "cpython" or free_threaded:
        return None
    function.argtypes = [ctypes.py_object, ctypes.py_object]
    function.restype = ctypes.c_int32
    helper.qxp_forget_changed.argtypes = []
    helper.qxp_forget_changed.restype = None
    return function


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


def helper_candidates() -> List[str]:
    """Where the helper is looked for: in this package's folder (its x64/ folder first in a
    64-bit Windows process, as the Windows zip holds both), then the file
    QELSORBX_PYTHON_HELPER names (a build tree's)."""
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, _HELPER_NAME)]
    if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 8:
        beside.insert(0, os.path.join(here, "x64", _HELPER_NAME))
    named = os.environ.get(HELPER_VARIABLE)
    return beside + ([named] if named else [])


def _load_first(what: str, variable: str, paths: List[str], loader: Any) -> ctypes.CDLL:
    failures = []
    for candidate in paths:
        try:
            return loader(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
    raise OSError(f"cannot load {what} (set {variable} to its path); tried " + "; ".join(failures))


class Native:
    """The library, through a handle whose calls keep the GIL, and the helper, through one that
    keeps it (``helper``) and one that lets other threads run while it works
    (``helper_unlocked``); ``set_changed`` is the helper's walk of a mapping, if it has one."""

    def __init__(self) -> None:
        self.lib = _declare(_load_first("the qelsorbx library", ENVIRONMENT_VARIABLE,
                                        candidates(), _Loader))
        self.helper = _declare_helper(_load_first(
            "the qelsorbx package's helper", HELPER_VARIABLE, helper_candidates(), ctypes.PyDLL))
        self.helper_unlocked = _declare_helper(ctypes.CDLL(self.helper._name))
        self.set_changed = _set_changed(self.helper)
        address = lambda name: ctypes.cast(getattr(self.lib, name), ctypes.c_void_p)
        self.helper.qxp_bind(address("SetVarsRT"), address("LookupAnswerRT"),
                             address("AbortMergeRT"), address("MergeRT"))


_native: Optional[Native] = None


def native() -> Native:
    """The loaded library and helper, loaded on first use. The caller holds the module lock."""
    global _native
    if _native is None:
        _native = Native()
    return _native


def library() -> ctypes.CDLL:
    """The loaded library. The caller holds the module lock."""
    return native().lib

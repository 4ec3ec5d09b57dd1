"""Merges values into text templates with the qelsorbx library.

A field is a start delimiter, a name and an end delimiter (``<<name>>`` by default); each field is
replaced by the value of the variable of that name, matched without regard to letter case. The
library keeps one variable table for the whole process: :func:`set_var` and :func:`clear_vars`
change it, and every merge function, given ``variables``, empties it and fills it from that
mapping first. Names the table lacks are asked of ``lookup``.

Text given as ``str`` crosses to the library as UTF-8 (bytes that are not UTF-8, kept by Python as
surrogates, cross unchanged); ``bytes`` cross as they are.

A module lock serialises every call, so threads may share the module: a merge, with the
variables it sets and every callback it makes, runs whole before another thread's call starts.
Callbacks run on the merging thread and may call this module again.

The library is the file named by the environment variable ``QELSORBX_LIBRARY``, else a copy in
this package's folder, else the one the system's loader finds on its library path.
"""

import ctypes
import enum
import os
import sys
import threading
from typing import IO, Any, Callable, List, Mapping, Optional, Tuple, Union, overload

from . import _native

__all__ = ["merge", "merge_file", "merge_stream", "set_var", "clear_vars", "MergeError", "Status"]

StrOrBytes = Union[str, bytes]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Variables = Mapping[StrOrBytes, StrOrBytes]
ProgressCallback = Callable[[int], Any]

_lock = threading.RLock()
_MAX_LENGTH = 2**31 - 1


class Status(enum.IntEnum):
    """The library's status numbers."""

    OK = 0
    MISSING_FILE = 1
    FILE_OPEN = 2
    FILE_CREATE = 3
    STREAM_READ = 4
    STREAM_WRITE = 5
    OUT_OF_MEMORY = 6
    ABORTED = 7
    BAD_ARGUMENT = 8


class MergeError(Exception):
    """A call the library failed: ``status`` is its status number (a :class:`Status` where it is
    one of them) and the text is the library's message."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        try:
            self.status: int = Status(status)
        except ValueError:
            self.status = status

    def __reduce__(self) -> Tuple[type, Tuple[int, str]]:
        # Kept whole when it crosses between processes (pickled by multiprocessing or Dask).
        return (type(self), (int(self.status), str(self)))


def _encode(value: StrOrBytes, what: str) -> bytes:
    if isinstance(value, str):
        data = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if len(data) > _MAX_LENGTH:
        raise OverflowError(f"{what} is longer than {_MAX_LENGTH} bytes")
    return data


def _decode(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def _file_name(path: PathLike, what: str) -> bytes:
    path = os.fspath(path)
    if isinstance(path, str):
        # The Windows library opens files through the ANSI functions, in the ANSI code page.
        path = path.encode("mbcs") if sys.platform == "win32" else os.fsencode(path)
    return _encode(path, what)


def _check(lib: ctypes.CDLL, status: int) -> None:
    if status != Status.OK:
        message = ctypes.c_char_p()
        lib.LastErrorRT(ctypes.byref(message), None)
        raise MergeError(status, (message.value or b"").decode("utf-8", "replace"))


def _fill(lib: ctypes.CDLL, variables: Optional[Variables]) -> None:
    if variables is None:
        return
    # Every pair is checked before the table is touched, so a bad one leaves it as it was.
    pairs = [(_encode(name, "a variable's name"), _encode(value, "a variable's value"))
             for name, value in variables.items()]
    _check(lib, lib.ClearVarsRT())
    for name, value in pairs:
        _check(lib, lib.SetVarsRT(name, len(name), value, len(value)))


class _Merge:
    """One call of MergeRT: its callbacks, and the first exception any of them raised, which
    aborts the merge and is raised again, unchanged, once MergeRT has returned."""

    def __init__(self, lib: ctypes.CDLL, text_names: bool,
                 lookup: Optional[Callable[[Any], Optional[StrOrBytes]]],
                 progress: Optional[ProgressCallback]) -> None:
        self.lib = lib
        self.error: Optional[BaseException] = None
        self.result = b""
        self.keep: List[Any] = []
        self.on_progress = self._callback(_native.ProgressProc, progress and self._progress(progress))
        self.on_lookup = self._callback(_native.LookupProc, lookup and self._lookup(lookup, text_names))
        self.on_result = _native.ResultProc(self._take_result)

    def _guarded(self, body: Callable[..., Any], failed: Any = None) -> Callable[..., Any]:
        def call(*args: Any) -> Any:
            if self.error is not None:
                return failed
            try:
                return body(*args)
            except BaseException as error:  # noqa: B902 - KeyboardInterrupt stops a merge too
                self.error = error
                message = f"{type(error).__name__}: {error}"[:1000].encode("utf-8", "replace")
                self.lib.AbortMergeRT(message, len(message))
                return failed
        return call

    def _callback(self, kind: Any, body: Optional[Callable[..., Any]]) -> Any:
        return kind(self._guarded(body)) if body else kind()

    def _progress(self, progress: ProgressCallback) -> Callable[..., None]:
        return lambda context, percent: progress(percent)

    def _lookup(self, lookup: Callable[[Any], Optional[StrOrBytes]],
                text_names: bool) -> Callable[..., None]:
        def on_lookup(context: int, name: Any, length: int) -> None:
            raw = ctypes.string_at(name, length)
            answer = lookup(_decode(raw) if text_names else raw)
            if answer is not None:
                data = _encode(answer, "lookup's answer")
                _check(self.lib, self.lib.LookupAnswerRT(data, len(data)))
        return on_lookup

    def _take_result(self, context: int, data: Any, length: int) -> None:
        self.result = ctypes.string_at(data, length)

    def source_stream(self, source: IO[bytes]) -> Any:
        """A TMergeStream that reads ``source``, and seeks it unless it cannot seek."""
        read = _native.StreamRead(self._guarded(
            lambda _, buffer, count: _read_into(source, buffer, count), -1))
        seekable = getattr(source, "seekable", None)
        seek = _native.StreamSeek()
        if seekable is not None and seekable():
            seek = _native.StreamSeek(self._guarded(
                lambda _, offset, origin: source.seek(offset, origin), -1))
        return self._keep(_native.MergeStream(None, read, _native.StreamWrite(), seek))

    def target_stream(self, target: IO[bytes]) -> Any:
        """A TMergeStream that writes ``target``; the merge never seeks its output."""
        write = _native.StreamWrite(self._guarded(
            lambda _, buffer, count: _write_from(target, buffer, count), -1))
        return self._keep(_native.MergeStream(None, _native.StreamRead(), write,
                                              _native.StreamSeek()))

    def _keep(self, stream: Any) -> Any:
        self.keep.append(stream)
        return ctypes.byref(stream)

    def run(self, source_kind: int, target_kind: int, start: StrOrBytes, end: StrOrBytes,
            text: Optional[bytes] = None, source_file: Optional[bytes] = None,
            target_file: Optional[bytes] = None, source_stream: Any = None,
            target_stream: Any = None) -> bytes:
        start_bytes = _encode(start, "start")
        end_bytes = _encode(end, "end")
        status = self.lib.MergeRT(
            source_kind, target_kind, start_bytes, len(start_bytes), end_bytes, len(end_bytes),
            text, len(text or b""), source_file, len(source_file or b""),
            target_file, len(target_file or b""), source_stream, target_stream,
            0, self.on_progress, self.on_lookup, self.on_result)
        if self.error is not None:
            error, self.error = self.error, None
            raise error
        _check(self.lib, status)
        return self.result


def _read_into(source: IO[bytes], buffer: int, count: int) -> int:
    # A pipe or socket may deliver less than asked before its end: read until full or at the end.
    view = memoryview((ctypes.c_char * count).from_address(buffer)).cast("B")
    readinto = getattr(source, "readinto", None)
    done = 0
    while done < count:
        if readinto is not None:
            got = readinto(view[done:])
        else:
            piece = source.read(count - done)
            got = None if piece is None else len(piece)
            view[done:done + (got or 0)] = piece or b""
        if got is None:
            raise BlockingIOError("the source has no data ready (non-blocking)")
        if got == 0:
            break
        done += got
    return done


def _write_from(target: IO[bytes], buffer: int, count: int) -> int:
    data = ctypes.string_at(buffer, count)
    done = 0
    while done < count:
        wrote = target.write(data[done:])
        if wrote is None:
            raise BlockingIOError("the target takes no data now (non-blocking)")
        done += wrote
    return done


@overload
def merge(template: str, variables: Optional[Variables] = None, *, start: StrOrBytes = "<<",
          end: StrOrBytes = ">>", lookup: Optional[Callable[[str], Optional[StrOrBytes]]] = None,
          progress: Optional[ProgressCallback] = None) -> str: ...
@overload
def merge(template: bytes, variables: Optional[Variables] = None, *, start: StrOrBytes = "<<",
          end: StrOrBytes = ">>", lookup: Optional[Callable[[bytes], Optional[StrOrBytes]]] = None,
          progress: Optional[ProgressCallback] = None) -> bytes: ...
def merge(template: StrOrBytes, variables: Optional[Variables] = None, *,
          start: StrOrBytes = "<<", end: StrOrBytes = ">>",
          lookup: Optional[Callable[[Any], Optional[StrOrBytes]]] = None,
          progress: Optional[ProgressCallback] = None) -> StrOrBytes:
    """Merges ``template`` in memory and returns the result: ``str`` for a ``str`` template,
    ``bytes`` for ``bytes``.

    ``variables``, when given, replaces the library's table first. ``lookup(name)`` answers a
    field whose name the table lacks (the name is ``str`` for a ``str`` template, else
    ``bytes``); ``None`` is no answer, and the field then takes the most recent answer given, or
    nothing. ``progress(percent)`` hears 0 to 100. An exception raised by a callback stops the
    merge and is raised from here unchanged; a failure of the library raises
    :class:`MergeError`.
    """
    text = isinstance(template, str)
    data = _encode(template, "template")
    with _lock:
        lib = _native.library()
        _fill(lib, variables)
        result = _Merge(lib, text, lookup, progress).run(_native.SRC_TEXT, _native.DST_MEMORY,
                                                         start, end, text=data)
    return _decode(result) if text else result


def merge_file(source: PathLike, target: PathLike, variables: Optional[Variables] = None, *,
               start: StrOrBytes = "<<", end: StrOrBytes = ">>",
               lookup: Optional[Callable[[str], Optional[StrOrBytes]]] = None,
               progress: Optional[ProgressCallback] = None) -> None:
    """Merges the file ``source`` into the file ``target``, which it creates or replaces.

    The arguments after ``target`` are those of :func:`merge`; ``lookup`` is given names as
    ``str``. A missing source raises :class:`MergeError` with ``Status.MISSING_FILE``, a source
    or target that another merge holds ``Status.FILE_OPEN``. On failure the target keeps what
    was written before it.
    """
    source_name = _file_name(source, "source")
    target_name = _file_name(target, "target")
    with _lock:
        lib = _native.library()
        _fill(lib, variables)
        _Merge(lib, True, lookup, progress).run(_native.SRC_FILE, _native.DST_FILE, start, end,
                                                source_file=source_name, target_file=target_name)


def merge_stream(source_file: IO[bytes], target_file: IO[bytes],
                 variables: Optional[Variables] = None, *, start: StrOrBytes = "<<",
                 end: StrOrBytes = ">>",
                 lookup: Optional[Callable[[str], Optional[StrOrBytes]]] = None,
                 progress: Optional[ProgressCallback] = None) -> None:
    """Merges the binary file object ``source_file``, from its current position to its end, into
    ``target_file`` from its current position on.

    A source that cannot seek (a pipe, a socket, ``seekable()`` false) is read once, front to
    back. Both objects are left open where they stand; the target is not flushed. The other
    arguments are those of :func:`merge_file`. An exception raised by the file objects
    themselves stops the merge and is raised from here unchanged.
    """
    with _lock:
        lib = _native.library()
        _fill(lib, variables)
        call = _Merge(lib, True, lookup, progress)
        call.run(_native.SRC_STREAM, _native.DST_STREAM, start, end,
                 source_stream=call.source_stream(source_file),
                 target_stream=call.target_stream(target_file))


def set_var(name: StrOrBytes, value: StrOrBytes) -> None:
    """Adds a variable to the library's table, or replaces the value of the one whose name equals
    ``name`` letter case aside (which keeps its first spelling)."""
    name_bytes = _encode(name, "name")
    value_bytes = _encode(value, "value")
    with _lock:
        lib = _native.library()
        _check(lib, lib.SetVarsRT(name_bytes, len(name_bytes), value_bytes, len(value_bytes)))


def clear_vars() -> None:
    """Removes every variable from the library's table."""
    with _lock:
        lib = _native.library()
        _check(lib, lib.ClearVarsRT())

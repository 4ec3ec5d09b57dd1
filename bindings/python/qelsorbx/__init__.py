"""Merges values into text templates with the qelsorbx library.

A field is a start delimiter, a name and an end delimiter (``<<name>>`` by default); each field is
replaced by the value of the variable of that name, matched without regard to letter case. The
library keeps one variable table for the whole process: :func:`set_var` and :func:`clear_vars`
change it, and every merge function, given ``variables``, merges as if it emptied the table and
filled it from that mapping first (it sets only what changed since it last filled it). Names the
table lacks are asked of ``lookup``; a field with no value is what ``missing`` says.

Text given as ``str`` crosses to the library as UTF-8 (bytes that are not UTF-8, kept by Python as
surrogates, cross unchanged); ``bytes`` cross as they are.

A module lock serialises every call, so threads may share the module: a merge, with the
variables it sets and every callback it makes, runs whole before another thread's call starts.
Callbacks run on the merging thread and may call this module again.

The library is the file named by the environment variable ``QELSORBX_LIBRARY``, else a copy in
this package's folder, else the one the system's loader finds on its library path. The package's
native helper (``libqelsorbx_python.so``, a plain C library) is the copy in this package's folder,
else the file ``QELSORBX_PYTHON_HELPER`` names.
"""

import ctypes
import enum
import itertools
import os
import struct
import sys
import threading
import time
from typing import (IO, Any, Callable, Collection, Dict, Iterable, List, Mapping, Optional, Set,
                    Tuple, Union, overload)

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


# Every byte from space to tilde: names of these alone fold alike in every locale (ASCII letters
# to lower case, the rest to themselves); others may fold with more than letter case.
_PLAIN_NAME_BYTES = bytes(range(0x20, 0x7F))


class _Table:
    """The library's table as this module last set it, so that a merge given ``variables`` sets
    only what changed and clears only when a name must go: its result is always what clearing
    and refilling would give.

    ``names`` maps each name given (str or bytes) to its value and ``folded`` holds the folded
    names. It is kept only while every name is plain (see _PLAIN_NAME_BYTES) and no two fold
    alike, since the order of a mapping's names decides between names that fold alike; else it
    is None and the next fill clears and refills. A change of the table by other means
    (set_var, a failure halfway) forgets it."""

    def __init__(self) -> None:
        self.names: Optional[Dict[Any, Any]] = {}
        self.folded: Set[bytes] = set()
        # The helper keeps its own hold on the mirror it last walked; this lets go of it.
        self.walked: Optional[Callable[[], None]] = None

    def forget(self) -> None:
        self.names = None
        self._let_walk_go()

    def cleared(self) -> None:
        self.names, self.folded = {}, set()
        self._let_walk_go()

    def _let_walk_go(self) -> None:
        walked, self.walked = self.walked, None
        if walked is not None:
            walked()

    def fill(self, native: "_native.Native", variables: Variables) -> None:
        names = self.names
        if names is not None:
            # The helper's walk, where there is one, handles a dict of the same names in the
            # same order (one made from the last) in C; anything else is found out below. The
            # helper keeps a copy of the mirror it walked and updates both, so the mirror is
            # never changed in place here: a changed one is a new dict.
            if native.set_changed is not None:
                self.names = None
                self.walked = native.helper.qxp_forget_changed
                status = native.set_changed(variables, names)
                if status >= 0:
                    _check(native.lib, status)
                    self.names = names
                    return
                self.names = names
            if variables == names:
                return
            # A small mapping of as many names is set whole, which costs less than finding what
            # changed; if its names were not the same, the table is refilled below.
            if len(variables) == len(names) and len(variables) <= _SET_WHOLE:
                pairs = _Pairs(variables.keys(), variables.values())
                self.names = None
                pairs.set(native)
                names = dict(names)  # a mirror is never changed in place (see the helper's walk)
                names.update(pairs.kept(variables))
                if len(names) == len(variables):
                    self.names = names
                    return
            elif len(variables) > _SET_WHOLE:
                # The same object is the same value, and far quicker to tell.
                old = names.get
                changed = [(name, value) for name, value in variables.items()
                           if (kept := old(name, _ABSENT)) is not value and kept != value]
                new = [name for name, _ in changed if name not in names]
                folded = self._folded(new, self.folded)
                # Every name kept, and the new ones plain and unlike all others: then the order
                # of the sets does not matter, and only what changed needs setting.
                if folded is not None and len(variables) == len(names) + len(new):
                    pairs = _Pairs([name for name, _ in changed], [value for _, value in changed])
                    self.names = None
                    pairs.set(native)
                    now = dict(pairs.kept(changed))
                    self.folded.update(folded)
                    # Made anew, in the mapping's order, for the helper to walk the next one.
                    self.names = {name: now[name] if name in now else names[name]
                                  for name in variables}
                    return
        pairs = _Pairs(variables.keys(), variables.values())
        self.names = None
        _check(native.lib, native.lib.ClearVarsRT())
        pairs.set(native)
        folded = self._folded(variables.keys(), set())
        if folded is not None:
            self.names, self.folded = dict(pairs.kept(variables)), folded

    @staticmethod
    def _folded(new: Iterable[Any], others: Set[bytes]) -> Optional[Set[bytes]]:
        """The folded forms of the names ``new``, or None when one is not plain or folds like
        another or like one of ``others``."""
        folded = set()
        for name in new:
            data = _encode(name, "a variable's name")
            key = data.lower()
            if data.translate(None, _PLAIN_NAME_BYTES) or key in others or key in folded:
                return None
            folded.add(key)
        return folded


_ABSENT = object()
# Up to this many variables, a mapping whose names the table holds is set whole.
_SET_WHOLE = 64
_table = _Table()


class _Pairs:
    """Names and values, each checked, as the helper takes them: ``data``, the names then the
    values, and ``lengths`` (the names', then the values') or None when a zero byte parts them
    instead."""

    def __init__(self, names: Collection[Any], values: Collection[Any]) -> None:
        self.count = len(names)
        self.lengths: Optional[bytes] = None
        self.converted: Optional[List[Tuple[Any, Any]]] = None
        try:  # all str, none with a zero character
            joined = "\0".join(itertools.chain(names, values))
        except TypeError:
            joined = None
        if joined is not None and joined.count("\0") == 2 * self.count - 1:
            self.data = joined.encode("utf-8", "surrogateescape")
            if len(self.data) <= _MAX_LENGTH:
                return
        encoded_names = [_encode(name, "a variable's name") for name in names]
        encoded_values = [_encode(value, "a variable's value") for value in values]
        self.data = b"".join(encoded_names + encoded_values)
        self.lengths = struct.pack("=%di" % (2 * self.count), *map(len, encoded_names),
                                   *map(len, encoded_values))
        # A value that may change in place after the call (a bytearray) as the bytes it had.
        self.converted = [(name, value if type(value) in (str, bytes) else data)
                          for name, value, data in zip(names, values, encoded_values)]

    def kept(self, given: Any) -> Any:
        """The pairs as the table's mirror keeps them, from the mapping or pairs ``given``."""
        return given if self.converted is None else self.converted

    def set(self, native: "_native.Native") -> None:
        """Sets them all, in one call of the helper."""
        if self.count:
            _check(native.lib, native.helper.qxp_set_vars(self.data, len(self.data),
                                                          self.lengths, self.count))


def _fill(native: "_native.Native", variables: Optional[Variables]) -> None:
    if variables is not None:
        _table.fill(native, variables)


# A text merge without callbacks from this size on lets other threads run meanwhile; below it,
# winning the GIL back costs more than the merge.
_LARGE_TEXT = 1 << 20
# The room for a memory output that is kept from one merge to the next.
_KEPT_RESULT_ROOM = 1 << 16
_NO_PROGRESS = _native.ProgressProc()
_NO_LOOKUP = _native.LookupProc()
# The merges running (nested on the thread that holds the module lock), and the helper's records.
_running: List["_Merge"] = []
_records: List["_Record"] = []
# How often a non-blocking file object that has no data ready, or takes none, is asked again.
_BLOCKED_RETRIES = 50


class _Merge:
    """One merge through the helper: its callbacks, and the first exception any of them raised,
    which aborts the merge and is raised again, unchanged, once it has returned."""

    def __init__(self, native: "_native.Native", text_names: bool,
                 lookup: Optional[Callable[[Any], Optional[StrOrBytes]]],
                 progress: Optional[ProgressCallback], missing: str,
                 start: StrOrBytes, end: StrOrBytes) -> None:
        if missing not in _native.MISSING:
            raise ValueError(f"missing must be 'empty', 'keep' or 'error', not {missing!r}")
        self.native = native
        self.error: Optional[BaseException] = None
        self.keep: List[Any] = []
        self.calls_python = lookup is not None
        self.calls_back = lookup is not None or progress is not None
        self.missing = _native.MISSING[missing]
        self.start = _encode(start, "start")
        self.end = _encode(end, "end")
        self.progress = _NO_PROGRESS if progress is None else _native.ProgressProc(
            self._guarded(lambda context, percent: progress(percent)))
        self.lookup = _NO_LOOKUP if lookup is None else _native.LookupProc(
            self._guarded(self._lookup(lookup, text_names), 1))

    def _guarded(self, body: Callable[..., Any], failed: Any = None) -> Callable[..., Any]:
        def call(*args: Any) -> Any:
            if self.error is not None:
                return failed
            try:
                return body(*args)
            except BaseException as error:  # noqa: B902 - KeyboardInterrupt stops a merge too
                self.error = error
                message = f"{type(error).__name__}: {error}"[:1000].encode("utf-8", "replace")
                self.native.lib.AbortMergeRT(message, len(message))
                return failed
        return call

    def _lookup(self, lookup: Callable[[Any], Optional[StrOrBytes]],
                text_names: bool) -> Callable[..., int]:
        lib = self.native.lib

        def on_lookup(context: int, name: Any, length: int) -> int:
            raw = ctypes.string_at(name, length)
            answer = lookup(_decode(raw) if text_names else raw)
            if answer is None:
                return 0
            data = _encode(answer, "lookup's answer")
            _check(lib, lib.LookupAnswerRT(data, len(data)))
            return 1
        return on_lookup

    def source_stream(self, source: IO[bytes]) -> Any:
        """A TMergeStream that reads ``source``, and seeks it unless it cannot seek."""
        self.calls_python = True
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
        self.calls_python = True
        write = _native.StreamWrite(self._guarded(
            lambda _, buffer, count: _write_from(target, buffer, count), -1))
        return self._keep(_native.MergeStream(None, _native.StreamRead(), write,
                                              _native.StreamSeek()))

    def _keep(self, stream: Any) -> Any:
        self.keep.append(stream)
        return ctypes.byref(stream)

    def run(self, source_kind: int, target_kind: int, text: Optional[bytes] = None,
            source_file: Optional[bytes] = None, target_file: Optional[bytes] = None,
            source_stream: Any = None, target_stream: Any = None) -> bytes:
        # The GIL is let go where the merge works long without Python: a file, or a large text,
        # with no callback per field. Where a callback runs Python, keeping it is faster: each
        # callback would otherwise wait for it while another thread runs.
        large = source_kind == _native.SRC_FILE or len(text or b"") >= _LARGE_TEXT
        helper = (self.native.helper_unlocked if large and not self.calls_python
                  else self.native.helper)
        record = _Record.at(len(_running))
        record.prepare(self.progress, self.lookup, self.missing, self.start, self.end)
        call = record.call
        _running.append(self)
        try:
            if source_kind == _native.SRC_TEXT and target_kind == _native.DST_MEMORY:
                status = helper.qxp_merge_text(record.pointer, text, len(text or b""))
            else:
                status = helper.qxp_merge(
                    record.pointer, source_kind, target_kind, text, len(text or b""),
                    source_file, len(source_file or b""), target_file, len(target_file or b""),
                    source_stream, target_stream)
            if self.error is not None:
                error, self.error = self.error, None
                raise error
            if status != Status.OK:
                if call.ResultLost:
                    raise MergeError(Status.OUT_OF_MEMORY, "Out of memory")
                _check(self.native.lib, status)
            if target_kind != _native.DST_MEMORY:
                return b""
            length = call.ResultLen
            result = ctypes.string_at(call.Result, length) if length else b""
            if length > _KEPT_RESULT_ROOM:
                self.native.helper.qxp_release(record.pointer)
            return result
        finally:
            _running.pop()
            if self.calls_back:
                record.prepare(_NO_PROGRESS, _NO_LOOKUP, 0, b"", b"")


class _Record:
    """One of the helper's merge records, one for each merge running at once on the thread that
    holds the module lock (callbacks nest them), each kept with its output's room. Its settings
    are written only when they change, since each write costs as much as a short merge."""

    def __init__(self) -> None:
        self.call = _native.HelperMerge()
        self.pointer = ctypes.pointer(self.call)
        self.settings: Tuple[Any, ...] = ()

    @staticmethod
    def at(depth: int) -> "_Record":
        if depth == len(_records):
            _records.append(_Record())
        return _records[depth]

    def prepare(self, progress: Any, lookup: Any, missing: int, start: bytes, end: bytes) -> None:
        settings = (progress, lookup, missing, start, end)
        if settings != self.settings:
            call = self.call
            call.Progress, call.Lookup, call.Missing = progress, lookup, missing
            call.Start, call.StartLen, call.End, call.EndLen = start, len(start), end, len(end)
            self.settings = settings


def _read_into(source: IO[bytes], buffer: int, count: int) -> int:
    # A pipe or socket may deliver less than asked before its end: read until full or at the end.
    # An answer no file object gives (negative, more than asked) is a failed read.
    view = memoryview((ctypes.c_char * count).from_address(buffer)).cast("B")
    readinto = getattr(source, "readinto", None)
    done = 0
    blocked = 0
    while done < count:
        if readinto is not None:
            got = readinto(view[done:])
        else:
            piece = source.read(count - done)
            got = None if piece is None else len(piece)
            if got is not None and got <= count - done:
                view[done:done + got] = piece
        if got is None:
            if not _wait(blocked):
                return -1
            blocked += 1
            continue
        if got == 0:
            break
        if got < 0 or got > count - done:
            return -1
        done += got
    return done


def _write_from(target: IO[bytes], buffer: int, count: int) -> int:
    # Fewer bytes than asked is a failed write: a file object that takes nothing ends the merge.
    data = memoryview(ctypes.string_at(buffer, count))
    done = 0
    blocked = 0
    while done < count:
        wrote = target.write(data[done:])
        if wrote is None:
            if not _wait(blocked):
                break
            blocked += 1
            continue
        if wrote <= 0 or wrote > count - done:
            break
        done += wrote
    return done


def _wait(tries: int) -> bool:
    """Waits before a non-blocking file object is asked again, a little longer each time; False
    when it has been asked often enough."""
    if tries >= _BLOCKED_RETRIES:
        return False
    time.sleep(min(0.0001 * 2 ** tries, 0.01))
    return True


Missing = str  # 'empty', 'keep' or 'error'


@overload
def merge(template: str, variables: Optional[Variables] = None, *, start: StrOrBytes = "<<",
          end: StrOrBytes = ">>", lookup: Optional[Callable[[str], Optional[StrOrBytes]]] = None,
          progress: Optional[ProgressCallback] = None, missing: Missing = "empty") -> str: ...
@overload
def merge(template: bytes, variables: Optional[Variables] = None, *, start: StrOrBytes = "<<",
          end: StrOrBytes = ">>", lookup: Optional[Callable[[bytes], Optional[StrOrBytes]]] = None,
          progress: Optional[ProgressCallback] = None, missing: Missing = "empty") -> bytes: ...
def merge(template: StrOrBytes, variables: Optional[Variables] = None, *,
          start: StrOrBytes = "<<", end: StrOrBytes = ">>",
          lookup: Optional[Callable[[Any], Optional[StrOrBytes]]] = None,
          progress: Optional[ProgressCallback] = None, missing: Missing = "empty") -> StrOrBytes:
    """Merges ``template`` in memory and returns the result: ``str`` for a ``str`` template,
    ``bytes`` for ``bytes``.

    ``variables``, when given, replaces the library's table first. ``lookup(name)`` answers a
    field whose name the table lacks (the name is ``str`` for a ``str`` template, else
    ``bytes``). A field that has no value, since there is no ``lookup`` or it returned ``None``,
    is what ``missing`` says: ``'empty'`` removes it, ``'keep'`` leaves it as written,
    delimiters included, and ``'error'`` fails the merge with :class:`MergeError` naming it.
    ``progress(percent)`` hears each percent from 0 to 100 once, in order, 100 last. An
    exception raised by a callback stops the merge and is raised from here unchanged; a failure
    of the library raises :class:`MergeError`.
    """
    text = isinstance(template, str)
    data = _encode(template, "template")
    with _lock:
        native = _native.native()
        _fill(native, variables)
        result = _Merge(native, text, lookup, progress, missing, start, end).run(
            _native.SRC_TEXT, _native.DST_MEMORY, text=data)
    return _decode(result) if text else result


def merge_file(source: PathLike, target: PathLike, variables: Optional[Variables] = None, *,
               start: StrOrBytes = "<<", end: StrOrBytes = ">>",
               lookup: Optional[Callable[[str], Optional[StrOrBytes]]] = None,
               progress: Optional[ProgressCallback] = None, missing: Missing = "empty") -> None:
    """Merges the file ``source`` into the file ``target``, which it creates or replaces.

    The arguments after ``target`` are those of :func:`merge`; ``lookup`` is given names as
    ``str``. A missing source raises :class:`MergeError` with ``Status.MISSING_FILE``, a source
    or target that another merge holds ``Status.FILE_OPEN``. On failure the target keeps what
    was written before it. Without ``lookup``, other threads run while the file is merged.
    """
    source_name = _file_name(source, "source")
    target_name = _file_name(target, "target")
    with _lock:
        native = _native.native()
        _fill(native, variables)
        _Merge(native, True, lookup, progress, missing, start, end).run(
            _native.SRC_FILE, _native.DST_FILE, source_file=source_name, target_file=target_name)


def merge_stream(source_file: IO[bytes], target_file: IO[bytes],
                 variables: Optional[Variables] = None, *, start: StrOrBytes = "<<",
                 end: StrOrBytes = ">>",
                 lookup: Optional[Callable[[str], Optional[StrOrBytes]]] = None,
                 progress: Optional[ProgressCallback] = None, missing: Missing = "empty") -> None:
    """Merges the binary file object ``source_file``, from its current position to its end, into
    ``target_file`` from its current position on.

    A source that cannot seek (a pipe, a socket, ``seekable()`` false) is read once, front to
    back. Both objects are left open where they stand; the target is not flushed. The other
    arguments are those of :func:`merge_file`. An exception raised by the file objects
    themselves stops the merge and is raised from here unchanged. A read that fails without one
    (``readinto`` answering a negative count) raises :class:`MergeError` "Stream read error", a
    write that takes no bytes "Stream write error"; a non-blocking object that has no data ready
    (``None``) is asked again a few times over about half a second, then fails the same way.
    """
    with _lock:
        native = _native.native()
        _fill(native, variables)
        call = _Merge(native, True, lookup, progress, missing, start, end)
        call.run(_native.SRC_STREAM, _native.DST_STREAM,
                 source_stream=call.source_stream(source_file),
                 target_stream=call.target_stream(target_file))


def set_var(name: StrOrBytes, value: StrOrBytes) -> None:
    """Adds a variable to the library's table, or replaces the value of the one whose name equals
    ``name`` letter case aside (which keeps its first spelling)."""
    name_bytes = _encode(name, "name")
    value_bytes = _encode(value, "value")
    with _lock:
        lib = _native.library()
        _table.forget()
        _check(lib, lib.SetVarsRT(name_bytes, len(name_bytes), value_bytes, len(value_bytes)))


def clear_vars() -> None:
    """Removes every variable from the library's table."""
    with _lock:
        lib = _native.library()
        _table.forget()
        _check(lib, lib.ClearVarsRT())
        _table.cleared()


_lock_held_at_fork = False


def _before_fork() -> None:
    # Held by this thread (a fork from a callback), or by none: the child finds this module
    # between calls or in this thread's merge. Held by another thread: the child, where that
    # thread does not run, takes a lock of its own.
    global _lock_held_at_fork
    _lock_held_at_fork = _lock.acquire(blocking=False)


def _after_fork_in_parent() -> None:
    if _lock_held_at_fork:
        _lock.release()


def _after_fork_in_child() -> None:
    # The library starts the child afresh when another thread was inside it, which this
    # module cannot see from here (a thread of the host's own C code): the mirror is dropped.
    global _lock
    _table.forget()
    if _lock_held_at_fork:
        _lock.release()
    else:
        _lock = threading.RLock()
        del _running[:]


if hasattr(os, "register_at_fork"):
    os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent,
                        after_in_child=_after_fork_in_child)

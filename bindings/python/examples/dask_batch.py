#!/usr/bin/env python3
"""Batch merges over a Dask cluster: one output file per record of a CSV file.

    python3 dask_batch.py TEMPLATE DATA.csv PATTERN [--vars FILE] [--set NAME=VALUE] [--env]
        [--workers N] [--scheduler ADDRESS]

The first record of DATA.csv names the columns; each further record is merged into TEMPLATE
with its columns as variables, into the file that PATTERN names: "{column}" is the record's
value (the exact name, or the one column equal to it letter case aside), "{{" and "}}" are
braces. --vars, --set and --env give variables shared by every record, as the tool's options
do, in the order given, a later one overriding an earlier one of the same name letter case
aside; a record's columns override them all. Fields nothing fills are left empty. Every file
name is formed and checked before the first merge: a value may not be an absolute path or hold
a zero byte, no ".." part may lead out of the output folder (the pattern's text before its first
field, up to the last '/'), the name must end in a file name, and no two records may name one
file. Below the output folder, folders are made as needed, and a symbolic link that leads out of
it is refused.

The records are split into chunks that the cluster's workers merge, each worker process with
its own copy of the library's state; each file appears whole or not at all. Without --scheduler
the script starts a local cluster of N worker processes. The files written are listed on
standard output, one a line, in the data's order.

Exit status: 0 done, 2 wrong command line or pattern, 3 the template cannot be read, 4 an output
cannot be written, 5 the data or a variables file is malformed or a file name is refused, 6 out
of memory, 7 any other failure (a worker that cannot load the library among them).
"""
import argparse
import csv
import contextlib
import errno
import gc
import json
import math
import os
import pickle
import secrets
import sys
from typing import Dict, List, Optional, Sequence, Tuple

import qelsorbx

PROGRAM = "dask_batch.py"
USAGE, INPUT, OUTPUT, DATA, MEMORY, OTHER = 2, 3, 4, 5, 6, 7


class BatchError(Exception):
    """A failure with the exit status it stands for, and how many of its chunk's files were
    written before it. Pickled whole from a worker to the client."""

    def __init__(self, status: int, message: str, written: int = 0) -> None:
        super().__init__(status, message, written)
        self.status, self.message, self.written = status, message, written


# The shared variables: the tool's --vars files (dotenv lines or JSON), --set and --env.

def shortened(text: str, limit: int = 200) -> str:
    return text if len(text) <= limit else text[:limit] + "..."


def read_dotenv(text: str, shown: str) -> List[Tuple[str, str]]:
    """NAME=VALUE lines by dotenv rules, as the tool reads them (docs/TOOL.md): "export" before a
    name, a '#' comment after white space, single quotes taken as written, double quotes with
    \\n \\r \\t \\" and \\\\ decoded, quoted values over several lines."""
    pairs: List[Tuple[str, str]] = []
    size, at, line = len(text), 0, 1

    def line_end(i: int) -> bool:
        return i >= size or text[i] == "\n" or (text[i] == "\r" and text[i + 1:i + 2] in ("", "\n"))

    def blanks(i: int) -> int:
        while i < size and text[i] in " \t":
            i += 1
        return i

    def word(i: int) -> int:
        while not line_end(i) and text[i] != "=" and text[i] not in " \t":
            i += 1
        return i

    def fail(problem: str, where: int = 0) -> None:
        raise BatchError(DATA, f"{shown}:{where or line}: {problem}")

    while at < size:
        at = blanks(at)
        if not line_end(at) and text[at] != "#":
            end = word(at)
            name, at = text[at:end], blanks(end)
            if name == "export" and not line_end(at) and text[at] != "=":
                end = word(at)
                name, at = text[at:end], blanks(end)
            if line_end(at) or text[at] != "=":
                newline = text.find("\n", at)
                rest = text[at:] if newline < 0 else text[at:newline]
                fail("a name holds white space; expected NAME=VALUE" if "=" in rest
                     else "expected NAME=VALUE")
            if not name:
                fail("the name before '=' is empty")
            if any(char in name for char in "#\"'"):
                fail(f"the name \"{shortened(name)}\" holds '#' or a quote")
            at = blanks(at + 1)
            if not line_end(at) and text[at] in "\"'":
                quote, opened, value = text[at], line, []
                at += 1
                while True:
                    if at >= size:
                        fail("the quoted value has no closing " + ("'\"'" if quote == '"' else "\"'\""),
                             opened)
                    char = text[at]
                    if char == quote:
                        break
                    if char == "\n":
                        line += 1
                    if char == "\r" and line_end(at):
                        at += 1
                        continue
                    if char == "\\" and quote == '"' and text[at + 1:at + 2] in ("n", "r", "t", '"', "\\"):
                        value.append({"n": "\n", "r": "\r", "t": "\t"}.get(text[at + 1], text[at + 1]))
                        at += 2
                        continue
                    value.append(char)
                    at += 1
                at = blanks(at + 1)
                if not line_end(at) and text[at] != "#":
                    fail("text after the closing quote that is not a '#' comment")
                pairs.append((name, "".join(value)))
            else:
                start = end = at
                while not line_end(at) and not (text[at] == "#" and text[at - 1] in " \t"):
                    at += 1
                    if text[at - 1] not in " \t":
                        end = at
                pairs.append((name, text[start:end]))
        newline = text.find("\n", at)
        at = size if newline < 0 else newline + 1
        line += 1
    return pairs


class _Object(list):
    """A JSON object's members in their order."""


def read_json(text: str, shown: str) -> List[Tuple[str, str]]:
    """One JSON object, flattened as the tool does: nested members as dotted names, array items
    by their index, strings as they are, other values as JSON writes them, null as nothing."""
    def number(literal: str) -> float:
        value = float(literal)
        if math.isinf(value):
            raise BatchError(DATA, f"{shown}: the number {shortened(literal)} is too large")
        return value

    too_deep = BatchError(DATA, f"{shown}:1: nested more than 500 levels deep")
    try:
        root = json.loads(text, object_pairs_hook=_Object, parse_float=number)
    except json.JSONDecodeError as error:
        raise BatchError(DATA, f"{shown}:{error.lineno}: {error.msg}") from None
    except RecursionError:
        raise too_deep from None
    if not isinstance(root, _Object):
        kind = {list: "array", str: "string", bool: "boolean", type(None): "null"}.get(type(root), "number")
        raise BatchError(DATA, f"{shown}:1: expected a JSON object, not {kind}")
    pairs: List[Tuple[str, str]] = []

    def flatten(value, name: str, depth: int) -> None:
        if depth > 500:
            raise too_deep
        member = (lambda key: f"{name}.{key}" if name else key)
        if isinstance(value, _Object):
            for key, item in value:
                flatten(item, member(key), depth + 1)
        elif isinstance(value, list):
            for index, item in enumerate(value):
                flatten(item, member(str(index)), depth + 1)
        elif isinstance(value, str):
            pairs.append((name, value))
        else:
            pairs.append((name, "" if value is None else json.dumps(value)))

    flatten(root, "", 0)
    return pairs


def read_vars_file(name: str) -> List[Tuple[str, str]]:
    shown = "standard input" if name == "-" else name
    lower = name.lower()
    if lower.endswith((".yaml", ".yml")):
        raise BatchError(DATA, f"{shown}: YAML variables files are not read by {PROGRAM}; "
                               "give the variables as JSON or NAME=VALUE lines")
    try:
        if name == "-":
            raw = sys.stdin.buffer.read()
        else:
            with open(name, "rb") as file:
                raw = file.read()
    except OSError as error:
        raise BatchError(DATA, f"cannot read {shown}: {error.strerror}") from None
    # Bytes that are not UTF-8 are kept as surrogates and reach the library unchanged.
    text = raw.decode("utf-8", "surrogateescape").removeprefix("\ufeff")
    return read_json(text, shown) if lower.endswith(".json") else read_dotenv(text, shown)


class VariableSource(argparse.Action):
    """Keeps --vars, --set and --env in the order of the command line."""

    def __call__(self, parser, namespace, value, option=None):
        namespace.sources = getattr(namespace, "sources", None) or []
        namespace.sources.append((self.dest, value))


def shared_variables(sources: Sequence[Tuple[str, Optional[str]]]) -> Dict[str, str]:
    """The variables of every record, in the order they take effect: a name set again moves to
    the end, so that the library, setting them in turn, keeps the last value of a name whatever
    its letter case."""
    shared: Dict[str, str] = {}
    for kind, value in sources:
        if kind == "set":
            name, equals, text = value.partition("=")
            if not equals or not name:
                raise BatchError(USAGE, f"--set expects NAME=VALUE, not \"{shortened(value)}\"")
            pairs = [(name, text)]
        elif kind == "vars":
            pairs = read_vars_file(value)
        else:
            pairs = list(os.environ.items())
        for name, text in pairs:
            shared.pop(name, None)
            shared[name] = text
    return shared


# The output pattern: literal text and column fields.

class Pattern:
    def __init__(self, text: str) -> None:
        quoted = f'output pattern "{text}": '
        self.pieces: List[Tuple[str, bool]] = []  # (text or column name, is a field)
        literal, at = "", 0
        while at < len(text):
            char = text[at]
            if char in "{}" and text[at + 1:at + 2] == char:
                literal += char
                at += 2
                continue
            if char == "}":
                raise BatchError(USAGE, quoted + "a '}' without its '{' (write \"}}\" for a brace)")
            if char == "{":
                close = text.find("}", at)
                if close < 0:
                    raise BatchError(USAGE, quoted + "a '{' without its '}'")
                name = text[at + 1:close]
                if not name or "{" in name:
                    raise BatchError(USAGE, quoted + "a field needs a column name between its braces")
                self.pieces += [(literal, False), (name, True)]
                literal, at = "", close + 1
                continue
            literal += char
            at += 1
        self.pieces.append((literal, False))
        fixed = self.pieces[0][0]
        slash = fixed.rfind("/")
        self.folder_length = slash + 1
        self.folder = fixed[:max(slash, 1)] if slash >= 0 else "."
        self.columns: Dict[str, int] = {}

    def bind(self, header: Sequence[str], data: str) -> None:
        """Ties each field to its column: the same name, else the only one equal to it letter
        case aside."""
        for name, field in self.pieces:
            if not field:
                continue
            loose = [i for i, column in enumerate(header) if column.lower() == name.lower()]
            if name in header:
                self.columns[name] = header.index(name)
            elif len(loose) == 1:
                self.columns[name] = loose[0]
            else:
                raise BatchError(USAGE, f"output pattern names {{{name}}}, which is not a column of {data}")

    def expand(self, fields: Sequence[str]) -> str:
        path = ""
        for name, field in self.pieces:
            if not field:
                path += name
                continue
            value = fields[self.columns[name]]
            if "\0" in value:
                raise BatchError(DATA, f"the value of {{{name}}} holds a zero byte")
            if value.startswith("/"):
                raise BatchError(DATA, f"the value of {{{name}}} is an absolute path: {value}")
            path += value
        # Checked part by part below the folder: the folder itself is the user's choice.
        parts = path[self.folder_length:].split("/")
        if ".." in parts:
            raise BatchError(DATA, f"{path} would leave the output folder {self.folder}")
        if parts[-1] in ("", "."):
            raise BatchError(DATA, f"{path} names no file")
        return path


def read_records(data: str) -> Tuple[List[str], List[Tuple[int, List[str]]]]:
    """The header and the records with the line each starts on. Bytes that are not UTF-8 are
    kept as surrogates, so they reach the library and the file names unchanged."""
    try:
        with open(data, newline="", encoding="utf-8", errors="surrogateescape") as file:
            reader = csv.reader(file, strict=True)
            rows, line = [], 1
            try:
                for row in reader:
                    if row:
                        rows.append((line, row))
                    line = reader.line_num + 1
            except csv.Error as error:
                raise BatchError(DATA, f"{data}:{reader.line_num}: {error}") from None
    except OSError as error:
        raise BatchError(DATA, f"cannot read {data}: {error.strerror}") from None
    if not rows:
        raise BatchError(DATA, f"{data} has no header record")
    (_, header), records = rows[0], rows[1:]
    for line, row in records:
        if len(row) != len(header):
            raise BatchError(DATA, f"{data}:{line}: {len(row)} fields where the header has {len(header)}")
    return header, records


def plan(pattern: Pattern, header: List[str], records, data: str) -> List[Tuple[str, List[str]]]:
    """Every record's file name, formed and checked before anything is written."""
    pattern.bind(header, data)
    seen: Dict[str, int] = {}
    jobs = []
    for line, fields in records:
        try:
            path = pattern.expand(fields)
        except BatchError as error:
            raise BatchError(error.status, f"{data} line {line}: {error.message}") from None
        if path in seen:
            raise BatchError(DATA, f"{data} lines {seen[path]} and {line} both name {path}")
        seen[path] = line
        jobs.append((path, fields))
    return jobs


# The work of one chunk, run on a worker.

def inside(real: str, folder: str) -> bool:
    return real == folder or real.startswith(folder.rstrip("/") + "/")


def make_folders(path: str, folder: str, folder_real: str, checked: set) -> None:
    """Creates the folders of path below the output folder, each checked, links followed, to lie
    inside it before anything is made in it. A folder is checked once a chunk (checked)."""
    own = 0 if folder == "." else len(folder)
    parent = os.path.dirname(path)
    if parent in checked:
        return
    at = parent.find("/", 1)
    while True:
        part = parent if at < 0 else parent[:at]
        if len(part) > own and part not in checked:
            try:
                os.mkdir(part)
            except FileExistsError:
                pass
            except OSError as error:
                raise BatchError(OUTPUT, f"cannot create the folder {part}: {error.strerror}")
            if not inside(os.path.realpath(part), folder_real):
                raise BatchError(DATA, f"{part} leads out of the output folder {folder} through a symbolic link")
            checked.add(part)
        if at < 0:
            checked.add(parent)
            return
        at = parent.find("/", at + 1)


def write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


# Whether this process may write new files nameless and link them in (O_TMPFILE, /proc).
_nameless = hasattr(os, "O_TMPFILE")


def write_new(path: str, data: bytes) -> bool:
    """Writes a new file as a nameless one in its folder (O_TMPFILE) and links it in under its
    name once whole (linkat, through /proc/self/fd), so that it appears whole or not at all, at
    the cost of a plain write. False, with nothing written, where the file system or the system
    cannot, or the name was taken meanwhile."""
    global _nameless
    try:
        fd = os.open(os.path.dirname(path) or ".", os.O_TMPFILE | os.O_WRONLY | os.O_CLOEXEC, 0o666)
    except OSError as error:
        if error.errno not in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            raise
        _nameless = False
        return False
    try:
        write_all(fd, data)
        # A directory descriptor makes os.link call linkat, with AT_SYMLINK_FOLLOW, rather than
        # link; the absolute source name leaves the descriptor itself unused.
        os.link(f"/proc/self/fd/{fd}", path, src_dir_fd=fd)
        return True
    except FileExistsError:
        return False
    except OSError as error:
        # No /proc, or a system that will not link a nameless file.
        if error.errno not in (errno.ENOENT, errno.EXDEV, errno.EPERM) or (
                error.errno == errno.ENOENT and os.path.isdir("/proc/self/fd")):
            raise
        _nameless = False
        return False
    finally:
        os.close(fd)


def replace_whole(path: str, data: bytes, folder: str, folder_real: str) -> None:
    """Writes data under a temporary name beside the file and renames it over the file, keeping
    an existing file's permissions; a link is followed, and must stay in the output folder."""
    real = os.path.realpath(path)
    if not inside(real, folder_real):
        raise BatchError(DATA, f"{path} leads out of the output folder {folder} through a symbolic link")
    directory, name = os.path.split(real)
    while True:
        temporary = os.path.join(directory, f".{name}.{secrets.token_hex(4)}.tmp")
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
            break
        except FileExistsError:
            continue
    try:
        try:
            os.fchmod(fd, os.stat(real).st_mode & 0o7777)
        except FileNotFoundError:
            pass
        write_all(fd, data)
        os.close(fd)
        fd = -1
        os.replace(temporary, real)
    except BaseException:
        if fd >= 0:
            os.close(fd)
        os.unlink(temporary)
        raise


def write_whole(path: str, data: bytes, folder: str, folder_real: str) -> None:
    """A new file is linked in whole; a name that exists (a file or a link) is replaced, written
    again. (Asking first whether the name exists would cost more: many processes looking up
    names in one folder while others add to it wait for each other.)"""
    if _nameless and write_new(path, data):
        return
    replace_whole(path, data, folder, folder_real)


def worker_name() -> str:
    try:
        import distributed
        return f"the worker at {distributed.get_worker().address}"
    except (ImportError, ValueError):
        return f"process {os.getpid()}"


def merge_chunk(settings: Tuple[bytes, List[str], Dict[str, str], str, str, str],
                chunk: List[Tuple[str, List[str]]]) -> int:
    """Merges each record of chunk into its file; returns how many files it wrote."""
    template, header, shared, folder, start, end = settings
    os.makedirs(folder, exist_ok=True)
    folder_real = os.path.realpath(folder)
    # A record's columns come after the shared variables, so that they win.
    columns = set(header)
    base = {name: value for name, value in shared.items() if name not in columns}
    checked: set = set()
    written = 0
    for path, fields in chunk:
        try:
            make_folders(path, folder, folder_real, checked)
            variables = dict(base)
            variables.update(zip(header, fields))
            try:
                text = qelsorbx.merge(template, variables, start=start, end=end)
            except OSError as error:
                # A merge in memory opens no file: this is the library that will not load.
                raise BatchError(OTHER, f"{worker_name()} cannot merge: {error}") from None
            write_whole(path, text, folder, folder_real)
        except BatchError as error:
            raise BatchError(error.status, error.message, written) from None
        except qelsorbx.MergeError as error:
            raise BatchError(MEMORY if error.status == qelsorbx.Status.OUT_OF_MEMORY else OTHER,
                             f"{error} ({path})", written) from None
        except OSError as error:
            raise BatchError(OUTPUT, f"cannot write {path}: {error.strerror or error}", written) from None
        written += 1
    return written


def merge_packed(settings: Tuple[bytes, List[str], Dict[str, str], str, str, str],
                 packed: bytes) -> int:
    """merge_chunk on a chunk that travelled pickled."""
    with collector_paused():
        chunk = pickle.loads(packed)
    return merge_chunk(settings, chunk)


@contextlib.contextmanager
def collector_paused():
    """Python's cyclic garbage collector paused while records are made: they are many small
    lists and tuples, over which it would otherwise go again and again as they grow in number,
    and they hold no cycle (reference counting frees them)."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


# The client.

def split(jobs: List[Tuple[str, List[str]]], workers: int, size: Optional[int]) -> List[list]:
    """About four chunks a worker, so that a slow one holds up little, unless size is given."""
    size = size or max(1, math.ceil(len(jobs) / (workers * 4)))
    return [jobs[at:at + size] for at in range(0, len(jobs), size)]


def failure(error: BaseException) -> BatchError:
    if isinstance(error, BatchError):
        return error
    if isinstance(error, ImportError):
        return BatchError(OTHER, f"a worker cannot import {error.name or 'a module'}: {error} "
                                 "(install the qelsorbx package on every worker)")
    return BatchError(OTHER, f"{type(error).__name__}: {error}")


def run(arguments: argparse.Namespace, shared: Dict[str, str]) -> List[str]:
    try:
        with open(arguments.template, "rb") as file:
            template = file.read()
    except OSError as error:
        raise BatchError(INPUT, f"cannot read {arguments.template}: {error.strerror}") from None
    pattern = Pattern(arguments.pattern)
    with collector_paused():
        header, records = read_records(arguments.data)
        jobs = plan(pattern, header, records, arguments.data)
    if not jobs:
        return []
    # The records stay to the end: the collections that importing distributed and running the
    # cluster bring need not go over them again.
    gc.freeze()
    try:
        return run_on_cluster(arguments, jobs, (template, header, shared, pattern.folder,
                                                arguments.start, arguments.end))
    finally:
        gc.unfreeze()


def run_on_cluster(arguments: argparse.Namespace, jobs: List[Tuple[str, List[str]]],
                   settings: Tuple[bytes, List[str], Dict[str, str], str, str, str]) -> List[str]:
    # Imported only now: everything before runs, and fails, without a cluster.
    import distributed
    import logging

    if arguments.scheduler:
        client = distributed.Client(arguments.scheduler)
        cluster = None
    else:
        # On this machine only, on ports the system picks: nothing is offered to the network,
        # and nothing clashes with another cluster running here.
        cluster = distributed.LocalCluster(n_workers=arguments.workers, threads_per_worker=1,
                                           processes=True, host="127.0.0.1",
                                           dashboard_address="127.0.0.1:0",
                                           silence_logs=logging.ERROR)
        client = distributed.Client(cluster)
    try:
        workers = max(1, len(client.scheduler_info()["workers"]))
        chunks = split(jobs, workers, arguments.chunk)
        # The records go to the workers directly, ahead of the tasks, and the settings once to
        # each: the tasks themselves stay small. Each chunk travels pickled, as one block of
        # bytes; as a list, distributed would serialise it record by record, some 20 times slower.
        scattered = client.scatter(settings, broadcast=True)
        parts = client.scatter([pickle.dumps(chunk, pickle.HIGHEST_PROTOCOL) for chunk in chunks],
                               hash=False)
        futures = [client.submit(merge_packed, scattered, part, pure=False) for part in parts]
        index = {future.key: number for number, future in enumerate(futures)}
        # How many files of each chunk were written: all of a chunk done, the first ones of
        # one that failed.
        kept: Dict[int, int] = {}
        try:
            for future in distributed.as_completed(futures):
                number = index[future.key]
                if future.status == "error":
                    error = future.exception()
                    kept[number] = error.written if isinstance(error, BatchError) else 0
                    raise error
                kept[number] = future.result()
        except BaseException as error:
            client.cancel(futures)
            # The files already written stay, and are listed.
            for number in sorted(kept):
                for path, _ in chunks[number][:kept[number]]:
                    print(path)
            raise failure(error) from None
        return [path for path, _ in jobs]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0].strip())
    parser.add_argument("template", metavar="TEMPLATE")
    parser.add_argument("data", metavar="DATA.csv")
    parser.add_argument("pattern", metavar="PATTERN", help="output file names, e.g. letters/{id}.txt")
    parser.add_argument("--vars", action=VariableSource, metavar="FILE",
                        help="variables for every record from a NAME=VALUE or .json file, or - "
                             "for standard input (repeatable)")
    parser.add_argument("-s", "--set", action=VariableSource, metavar="NAME=VALUE",
                        help="a variable for every record, the value taken literally (repeatable)")
    parser.add_argument("--env", action=VariableSource, nargs=0,
                        help="the environment's variables, in turn with the other sources")
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    parser.add_argument("--workers", type=int, default=cpus or 1, metavar="N",
                        help=f"worker processes of the local cluster (default: the {cpus} CPUs "
                             "this process may use)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running cluster's scheduler, e.g. tcp://10.0.0.5:8786")
    parser.add_argument("--chunk", type=int, metavar="RECORDS",
                        help="records per task (default: about four tasks per worker)")
    parser.add_argument("--start", default="<<", help="the start delimiter (default <<)")
    parser.add_argument("--end", default=">>", help="the end delimiter (default >>)")
    arguments = parser.parse_args(argv)
    if arguments.workers < 1 or (arguments.chunk is not None and arguments.chunk < 1):
        parser.error("--workers and --chunk take a number above 0")
    try:
        written = run(arguments, shared_variables(getattr(arguments, "sources", None) or []))
    except BatchError as error:
        print(f"{PROGRAM}: {error.message}", file=sys.stderr)
        return error.status
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())

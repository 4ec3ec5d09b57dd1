#!/usr/bin/env python3
"""Batch merges over a Dask cluster: one output file per record of a CSV file.

    python3 dask_batch.py TEMPLATE DATA.csv PATTERN [--workers N] [--scheduler ADDRESS]

The first record of DATA.csv names the columns; each further record is merged into TEMPLATE
with its columns as variables, into the file that PATTERN names: "{column}" is the record's
value (the exact name, or the one column equal to it letter case aside), "{{" and "}}" are
braces. Fields no column fills are left empty. Every file name is formed and checked before
the first merge: a value may not be an absolute path or hold a zero byte, no ".." part may lead
out of the output folder (the pattern's text before its first field, up to the last '/'), the
name must end in a file name, and no two records may name one file. Below the output folder,
folders are made as needed, and a symbolic link that leads out of it is refused.

The records are split into chunks that the cluster's workers merge, each worker process with
its own copy of the library's state; each file is written under a temporary name in its folder
and renamed when whole. Without --scheduler the script starts a local cluster of N worker
processes. The files written are listed on standard output, one a line, in the data's order.

Exit status: 0 done, 2 wrong command line or pattern, 3 the template cannot be read, 4 an output
cannot be written, 5 the data is malformed or a file name is refused, 6 out of memory, 7 any
other failure.
"""
import argparse
import csv
import math
import os
import secrets
import sys
from typing import Dict, List, Optional, Sequence, Tuple

import qelsorbx

PROGRAM = "dask_batch.py"
USAGE, INPUT, OUTPUT, DATA, MEMORY, OTHER = 2, 3, 4, 5, 6, 7


class BatchError(Exception):
    """A failure with the exit status it stands for. Pickled whole from a worker to the client."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(status, message)
        self.status, self.message = status, message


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


def make_folders(path: str, folder: str, folder_real: str) -> None:
    """Creates the folders of path below the output folder, each checked, links followed, to lie
    inside it before anything is made in it."""
    own = 0 if folder == "." else len(folder)
    parent = os.path.dirname(path)
    at = parent.find("/", 1)
    while True:
        part = parent if at < 0 else parent[:at]
        if len(part) > own:
            try:
                os.mkdir(part)
            except FileExistsError:
                pass
            except OSError as error:
                raise BatchError(OUTPUT, f"cannot create the folder {part}: {error.strerror}")
            if not inside(os.path.realpath(part), folder_real):
                raise BatchError(DATA, f"{part} leads out of the output folder {folder} through a symbolic link")
        if at < 0:
            return
        at = parent.find("/", at + 1)


def write_whole(path: str, data: bytes, folder: str, folder_real: str) -> None:
    """Writes data under a temporary name beside the file and renames it over the file, keeping
    an existing file's permissions; a link is followed, and must stay in the output folder."""
    real = os.path.realpath(path)
    if not inside(real, folder_real):
        raise BatchError(DATA, f"{path} leads out of the output folder {folder} through a symbolic link")
    directory, name = os.path.split(real)
    while True:
        temporary = os.path.join(directory, f".{name}.{secrets.token_hex(4)}.tmp")
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            break
        except FileExistsError:
            continue
    try:
        with open(fd, "wb") as file:
            try:
                os.fchmod(file.fileno(), os.stat(real).st_mode & 0o7777)
            except FileNotFoundError:
                pass
            file.write(data)
        os.replace(temporary, real)
    except BaseException:
        os.unlink(temporary)
        raise


def merge_chunk(template: bytes, header: List[str], chunk: List[Tuple[str, List[str]]],
                folder: str, start: str, end: str) -> List[str]:
    """Merges each record of chunk into its file; returns the files written."""
    os.makedirs(folder, exist_ok=True)
    folder_real = os.path.realpath(folder)
    written = []
    for path, fields in chunk:
        try:
            make_folders(path, folder, folder_real)
            text = qelsorbx.merge(template, dict(zip(header, fields)), start=start, end=end,
                                  lookup=lambda name: b"")
            write_whole(path, text, folder, folder_real)
        except qelsorbx.MergeError as error:
            raise BatchError(MEMORY if error.status == qelsorbx.Status.OUT_OF_MEMORY else OTHER,
                             f"{error} ({path})") from None
        except OSError as error:
            raise BatchError(OUTPUT, f"cannot write {path}: {error.strerror}") from None
        written.append(path)
    return written


# The client.

def run(arguments: argparse.Namespace) -> List[str]:
    try:
        with open(arguments.template, "rb") as file:
            template = file.read()
    except OSError as error:
        raise BatchError(INPUT, f"cannot read {arguments.template}: {error.strerror}") from None
    pattern = Pattern(arguments.pattern)
    header, records = read_records(arguments.data)
    jobs = plan(pattern, header, records, arguments.data)
    if not jobs:
        return []

    # Imported only now: everything above runs, and fails, without a cluster.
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
        size = arguments.chunk or max(1, math.ceil(len(jobs) / (workers * 4)))
        chunks = [jobs[at:at + size] for at in range(0, len(jobs), size)]
        shared = client.scatter(template, broadcast=True)
        futures = [client.submit(merge_chunk, shared, header, chunk, pattern.folder,
                                 arguments.start, arguments.end, pure=False) for chunk in chunks]
        done: Dict[int, List[str]] = {}
        index = {future.key: number for number, future in enumerate(futures)}
        try:
            for future, written in distributed.as_completed(futures, with_results=True):
                done[index[future.key]] = written
        except BaseException as error:
            client.cancel(futures)
            # The files of the chunks already merged stay, and are reported.
            for number in sorted(done):
                print("\n".join(done[number]))
            if isinstance(error, BatchError):
                raise
            raise BatchError(OTHER, f"{type(error).__name__}: {error}") from None
        return [path for number in sorted(done) for path in done[number]]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.split("\n\n")[0].strip())
    parser.add_argument("template", metavar="TEMPLATE")
    parser.add_argument("data", metavar="DATA.csv")
    parser.add_argument("pattern", metavar="PATTERN", help="output file names, e.g. letters/{id}.txt")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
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
        written = run(arguments)
    except BatchError as error:
        print(f"{PROGRAM}: {error.message}", file=sys.stderr)
        return error.status
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())

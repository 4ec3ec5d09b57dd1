"""The Dask batch example: its refusals, which come before any cluster starts, its variables
files read as the tool reads them (checked against the tool itself when QX_MERGE names it), the
work of one chunk as a worker does it, and batches on a local cluster."""
import csv
import errno
import os
import subprocess
import sys

import pytest

pytest.importorskip("distributed")

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
SCRIPT = os.path.join(EXAMPLES, "dask_batch.py")
sys.path.insert(0, EXAMPLES)
import dask_batch  # noqa: E402  (the example is a script, found through the path above)


def run(*args, cwd, env=None):
    done = subprocess.run([sys.executable, SCRIPT, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=300, env=env)
    return done.returncode, done.stdout, done.stderr


def write_csv(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as file:
        csv.writer(file).writerows(rows)


@pytest.mark.parametrize("rows, pattern, options, status, message", [
    ([["id"], ["/etc/x"]], "out/{id}", [], 5, "data.csv line 2: the value of {id} is an absolute path: /etc/x"),
    ([["id"], ["a/../../x"]], "out/{id}", [], 5, "data.csv line 2: out/a/../../x would leave the output folder out"),
    ([["id"], ["a/"]], "out/{id}", [], 5, "data.csv line 2: out/a/ names no file"),
    ([["id"], ["a\0b"]], "out/{id}", [], 5, "data.csv line 2: the value of {id} holds a zero byte"),
    ([["id"], ["a"], ["b"], ["a"]], "out/{id}", [], 5, "data.csv lines 2 and 4 both name out/a"),
    ([["id", "x"], ["a"]], "out/{id}", [], 5, "data.csv:2: 1 fields where the header has 2"),
    ([["ID", "Id"], ["a", "b"]], "out/{id}", [], 2, "output pattern names {id}, which is not a column of data.csv"),
    ([["id"], ["a"]], "out/{id", [], 2, "output pattern \"out/{id\": a '{' without its '}'"),
    ([["id"], ["a"]], "out/{id}", ["--set", "=x"], 2, '--set expects NAME=VALUE, not "=x"'),
    ([["id"], ["a"]], "out/{id}", ["--vars", "none.vars"], 5, "cannot read none.vars: No such file or directory"),
    ([["id"], ["a"]], "out/{id}", ["--vars", "v.yaml"], 5,
     "v.yaml: YAML variables files are not read by dask_batch.py; give the variables as JSON or NAME=VALUE lines"),
])
def test_refused_before_anything_is_written(tmp_path, rows, pattern, options, status, message):
    (tmp_path / "t.txt").write_text("<<id>>")
    write_csv(tmp_path / "data.csv", rows)
    assert run("t.txt", "data.csv", pattern, *options, cwd=tmp_path) == (status, "", f"dask_batch.py: {message}\n")
    assert not (tmp_path / "out").exists()


# Variables files: the text, then the variables read from it, or the error. A message ending in
# "*" is a prefix (the JSON parsers word their syntax errors each their own way).
VARIABLES_FILES = [
    ("f.vars", "a=1\n b = two words \nc=x#y\nd=x #note\ne=\n# a comment\n\n",
     [("a", "1"), ("b", "two words"), ("c", "x#y"), ("d", "x"), ("e", "")]),
    ("f.vars", "export A=1\nexport=2\n  export   B = 3\n", [("A", "1"), ("export", "2"), ("B", "3")]),
    ("f.vars", "s='it is $HOME \\n'  # note\n", [("s", "it is $HOME \\n")]),
    ("f.vars", 'q="t\\tn\\nq\\" b\\\\ x\\x #"\n', [("q", 't\tn\nq" b\\ x\\x #')]),
    ("f.vars", 'm="line 1\nline 2" # note\nn=after\n', [("m", "line 1\nline 2"), ("n", "after")]),
    ("f.vars", '\ufeffa=1\r\nb="x\r\ny"\r\nc=3', [("a", "1"), ("b", "x\ny"), ("c", "3")]),
    ("f.vars", "a=1\njust text\n", "f.vars:2: expected NAME=VALUE"),
    ("f.vars", "my name=x\n", "f.vars:1: a name holds white space; expected NAME=VALUE"),
    ("f.vars", "=x\n", "f.vars:1: the name before '=' is empty"),
    ("f.vars", "a#b=1\n", "f.vars:1: the name \"a#b\" holds '#' or a quote"),
    ("f.vars", 'a=1\nb="open\n\nc=2\n', "f.vars:2: the quoted value has no closing '\"'"),
    ("f.vars", "a='x' y\n", "f.vars:1: text after the closing quote that is not a '#' comment"),
    ("f.json", '{"a": "x", "n": {"b": 8080, "c": [true, null, 2.5, "s"]}}',
     [("a", "x"), ("n.b", "8080"), ("n.c.0", "true"), ("n.c.1", ""), ("n.c.2", "2.5"), ("n.c.3", "s")]),
    ("f.json", "[1]", "f.json:1: expected a JSON object, not array"),
    ("f.json", '{\n"a": }', "f.json:2: *"),
]


@pytest.mark.parametrize("name, text, expected", VARIABLES_FILES)
def test_variables_files_read_as_the_tool_reads_them(tmp_path, monkeypatch, name, text, expected):
    (tmp_path / name).write_bytes(text.encode())
    monkeypatch.chdir(tmp_path)
    try:
        got = dask_batch.read_vars_file(name)
    except dask_batch.BatchError as error:
        got = (error.status, error.message)
    if isinstance(expected, list):
        assert got == expected
    else:
        assert got[0] == 5 and (got[1].startswith(expected[:-1]) if expected.endswith("*")
                                else got[1] == expected)

    tool = os.environ.get("QX_MERGE")
    if not tool:
        return
    probe = tmp_path / "probe.txt"
    names = [pair[0] for pair in expected] if isinstance(expected, list) else []
    probe.write_bytes("".join(f"[{n}]<<{n}>>\n" for n in names).encode())
    done = subprocess.run([tool, str(probe), "--vars", name], capture_output=True, cwd=tmp_path)
    if isinstance(expected, list):
        assert (done.returncode, done.stderr) == (0, b"")
        assert done.stdout.decode() == "".join(f"[{n}]{v}\n" for n, v in expected)
    else:
        message = done.stderr.decode()
        assert done.returncode == 5 and message.startswith("qelsorbx-merge: ")
        assert (message[16:].startswith(expected[:-1]) if expected.endswith("*")
                else message == f"qelsorbx-merge: {expected}\n")


@pytest.fixture(params=["nameless", "renamed"])
def write_route(request, monkeypatch):
    """Each test of a chunk's writing runs twice: with new files linked in from a nameless one,
    and with the fallback that renames a temporary file, as where O_TMPFILE is not offered."""
    monkeypatch.setattr(dask_batch, "_nameless", request.param == "nameless")
    return request.param


def chunk_in(folder, *paths, template=b"<<v>>!", value="x"):
    return dask_batch.merge_chunk((template, ["v"], {}, str(folder), "<<", ">>"),
                                  [(str(folder / p), [value]) for p in paths])


def test_a_chunk_refuses_links_out_of_the_folder(tmp_path, write_route):
    outside = tmp_path / "outside"
    outside.mkdir()
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "link").symlink_to(outside)
    (folder / "file").symlink_to(outside / "file")
    (folder / "inner").symlink_to(folder / "kept")
    (folder / "kept").write_bytes(b"old")
    os.chmod(folder / "kept", 0o640)

    for path in ("link/new.txt", "link/sub/new.txt", "file"):
        with pytest.raises(dask_batch.BatchError) as refused:
            chunk_in(folder, path)
        assert refused.value.status == 5 and "through a symbolic link" in refused.value.message
    assert list(outside.iterdir()) == []
    # A link that stays inside is followed, and the file it names keeps its permissions.
    assert chunk_in(folder, "inner", "a/b/c.txt", "a/b/d.txt") == 3
    assert (folder / "kept").read_bytes() == b"x!" and (folder / "inner").is_symlink()
    assert os.stat(folder / "kept").st_mode & 0o777 == 0o640
    assert (folder / "a/b/d.txt").read_bytes() == b"x!"
    assert sorted(p.name for p in folder.iterdir()) == ["a", "file", "inner", "kept", "link"]


def test_a_file_appears_whole_or_not_at_all(tmp_path, write_route, monkeypatch):
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "old.txt").write_bytes(b"old")
    os.chmod(folder / "old.txt", 0o600)
    umask = os.umask(0o027)
    try:
        assert chunk_in(folder, "new.txt", "old.txt") == 2
    finally:
        os.umask(umask)
    assert (folder / "new.txt").read_bytes() == b"x!" and (folder / "old.txt").read_bytes() == b"x!"
    # A new file has the permissions the umask leaves, a replaced one keeps its own.
    assert os.stat(folder / "new.txt").st_mode & 0o777 == 0o640
    assert os.stat(folder / "old.txt").st_mode & 0o777 == 0o600

    # The disk fills up in the middle of a file: neither the new file nor a temporary one
    # appears, the old file keeps its content, and the error says how many files were done.
    (folder / "old.txt").write_bytes(b"old")
    written = []

    def full_disk(fd, data):
        if len(written) == 1:
            os.write(fd, data[:1])
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        written.append(os.write(fd, data))

    monkeypatch.setattr(dask_batch, "write_all", full_disk)
    for path in ("third.txt", "old.txt"):
        written[:] = []
        with pytest.raises(dask_batch.BatchError) as failed:
            chunk_in(folder, "second.txt" if path == "third.txt" else "fourth.txt", path)
        assert (failed.value.status, failed.value.written) == (4, 1)
        assert failed.value.message == f"cannot write {folder / path}: No space left on device"
    assert sorted(p.name for p in folder.iterdir()) == ["fourth.txt", "new.txt", "old.txt", "second.txt"]
    assert (folder / "old.txt").read_bytes() == b"old"


def test_a_batch_on_a_local_cluster(tmp_path):
    records = 3000
    # Values large enough that two chunks would each pass distributed's warning size in the task
    # graph, "Large object ... detected in task graph".
    padding = "p" * 600
    rows = [["id", "Name", "note", "pad"]] + [
        [f"{n % 10}/r{n:04d}.txt", f"Zoë {n}", 'a, "quoted"\nnote' if n % 7 == 0 else "plain", padding]
        for n in range(records)]
    write_csv(tmp_path / "data.csv", rows)
    (tmp_path / "t.txt").write_bytes(
        "Dear <<name>>: <<note>><<unknown>>. <<greeting>> <<qx_test_town>> <<sig>>\n".encode())
    # Shared variables, in order: a column overrides them all; a later source overrides an
    # earlier one, letter case aside (--set Greeting, then the file's greeting; the file's SIG,
    # then --set sig); --env brings QX_TEST_TOWN.
    (tmp_path / "shared.vars").write_text("greeting=Hello\nNAME=never\nSIG=A\n")
    env = dict(os.environ, QX_TEST_TOWN="Leeds")
    status, out, err = run("t.txt", "data.csv", "letters/{{{ID}}}-{id}", "--workers", "2",
                           "--chunk", "2000", "--set", "Greeting=Hi", "--vars", "shared.vars",
                           "--env", "--set", "sig=B", cwd=tmp_path, env=env)
    assert (status, err) == (0, "")
    expected = [f"letters/{{{row[0]}}}-{row[0]}" for row in rows[1:]]
    assert out.splitlines() == expected
    for n in (0, 7, 1999, 2000, records - 1):
        note = 'a, "quoted"\nnote' if n % 7 == 0 else "plain"
        written = (tmp_path / expected[n]).read_text(encoding="utf-8")
        assert written == f"Dear Zoë {n}: {note}. Hello Leeds B\n"
    found = [os.path.join(root, name) for root, _, names in os.walk(tmp_path / "letters") for name in names]
    assert len(found) == records


def test_a_worker_without_the_library(tmp_path):
    """The library will not load on the worker: one line naming it and the path tried, the
    example's own status, no traceback, and no file."""
    write_csv(tmp_path / "data.csv", [["id"], ["a"], ["b"]])
    (tmp_path / "t.txt").write_text("<<id>>")
    missing = str(tmp_path / "nowhere" / "libqelsorbx.so.0")
    env = dict(os.environ, QELSORBX_LIBRARY=missing)
    status, out, err = run("t.txt", "data.csv", "out/{id}", "--workers", "1", cwd=tmp_path, env=env)
    assert (status, out) == (7, "")
    assert err.startswith("dask_batch.py: the worker at tcp://127.0.0.1:") and err.count("\n") == 1
    assert "cannot load the qelsorbx library" in err and missing in err
    assert not (tmp_path / "out").exists() or list((tmp_path / "out").iterdir()) == []


def test_a_failing_chunk_lists_the_files_it_wrote(tmp_path):
    """A record refused on the worker (its folder is a link out of the output folder) stops the
    batch: the files written before it are listed, and only they exist."""
    write_csv(tmp_path / "data.csv", [["id"], ["a"], ["b"], ["link/c"], ["d"]])
    (tmp_path / "t.txt").write_text("<<id>>")
    (tmp_path / "outside").mkdir()
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "link").symlink_to(tmp_path / "outside")
    status, out, err = run("t.txt", "data.csv", "out/{id}", "--workers", "1", "--chunk", "4",
                           cwd=tmp_path)
    assert (status, out) == (5, "out/a\nout/b\n")
    assert err == ("dask_batch.py: out/link leads out of the output folder out through a "
                   "symbolic link\n")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["a", "b", "link"]
    assert list((tmp_path / "outside").iterdir()) == []

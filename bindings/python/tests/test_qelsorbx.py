"""The Python binding against the built library (named by QELSORBX_LIBRARY or found as a user's
program finds it)."""
import ctypes
import io
import os
import pickle
import random
import shutil
import subprocess
import sys
import threading

import pytest

import qelsorbx
from qelsorbx import MergeError, Status

PACKAGE = os.path.dirname(os.path.abspath(qelsorbx.__file__))


@pytest.mark.parametrize("template, variables, options, expected", [
    ("Dear <<name>>,", {"name": "Ann"}, {}, "Dear Ann,"),
    (b"Dear <<name>>,", {"name": "Ann"}, {}, b"Dear Ann,"),
    ("<<NAME>> <<Name>>", {"name": "Zoë"}, {}, "Zoë Zoë"),
    (b"a<<v>>b", {b"v": b"\x00\xff\x00"}, {}, b"a\x00\xff\x00b"),
    # bytes that are not UTF-8 come back as the surrogates they went in as
    ("x[n]y", {"n": b"\xff"}, {"start": "[", "end": "]"}, "x\udcffy"),
    ("{{a}}{{}}", {"a": "1", "": "empty"}, {"start": b"{{", "end": "}}"}, "1empty"),
    ("no fields <<", {}, {}, "no fields "),
])
def test_merge_in_memory(template, variables, options, expected):
    result = qelsorbx.merge(template, variables, **options)
    assert result == expected and type(result) is type(expected)


def test_variables_replace_the_table_and_none_keeps_it():
    qelsorbx.set_var("old", "1")
    qelsorbx.set_var("OLD", "2")
    assert qelsorbx.merge("<<old>>") == "2"
    missing = lambda name: "?"
    assert qelsorbx.merge("<<old>><<new>>", {"new": "n"}, lookup=missing) == "?n"
    assert qelsorbx.merge("<<new>>") == "n"
    qelsorbx.clear_vars()
    assert qelsorbx.merge("<<new>>", lookup=missing) == "?"


def _change_the_table_otherwise(kind, rng, names, model, template, fold):
    """Changes the table by other means than a merge's variables (a ``set_var``, a
    ``clear_vars``, or a merge that fails), then merges ``template`` with the table as it is:
    the model of the table after it, and what the merge gave."""
    if kind == "set":
        name, value = rng.choice(names), rng.choice(["5", "6"])
        qelsorbx.set_var(name, value)
        model[fold(name)] = value.encode()
    elif kind == "clear":
        qelsorbx.clear_vars()
        model = {}
    else:
        with pytest.raises(MergeError):
            qelsorbx.merge_file("/nonexistent/template", "/nonexistent/out", None)
    return model, qelsorbx.merge(template)


def test_setting_only_what_changed_gives_what_refilling_gives():
    # Random calls against a model of the table that is cleared and refilled for every mapping.
    # The names fold alike in groups, some not plain, so that the order of a mapping matters.
    rng = random.Random(23)
    names = ["a", "A", b"a", "b", "B", "c", "\x01", "\x01", "é", "É", "d e", "D E", ""]
    template = "".join(f"<<{n if isinstance(n, str) else n.decode()}>>|" for n in names)
    fold = lambda name: (name.encode() if isinstance(name, str) else name).lower()
    model = {}
    shared = bytearray(b"4")  # passed again and again, changed in place between calls

    def expected():
        return "".join(model.get(fold(n), b"").decode() + "|" for n in names)

    for step in range(3000):
        action = rng.random()
        if action < 0.6:
            chosen = rng.sample(names, rng.randint(0, 6))
            variables = {n: rng.choice(["1", "2", b"3", shared]) for n in chosen}
            if rng.random() < 0.05:
                variables[rng.choice(names)] = 5  # refused before the table is touched
                with pytest.raises(TypeError):
                    qelsorbx.merge(template, variables)
                continue
            model = {}
            for name, value in variables.items():
                model[fold(name)] = bytes(value) if not isinstance(value, str) else value.encode()
            got = qelsorbx.merge(template, variables)
            shared[0] ^= ord("4") ^ ord("7")
        else:
            kind = "set" if action < 0.8 else "clear" if action < 0.85 else "fail"
            model, got = _change_the_table_otherwise(kind, rng, names, model, template, fold)
        assert got == expected(), f"step {step}"


@pytest.mark.parametrize("walk", ["helper", "package"])
def test_a_large_mapping_made_from_the_last_gives_what_refilling_gives(walk, monkeypatch):
    # Mappings too large to be set whole, each made from the one before as a batch makes them:
    # the same names in the same order, most values the same objects, some changed; now and then
    # a name added, removed, moved or spelt in another case, a value of another kind, an equal
    # copy, a mapping changed in place and passed again, and the table changed in between. The
    # package's own walk (the helper's where it has none) must agree with clearing and refilling.
    native = qelsorbx._native.native()
    if walk == "package":
        monkeypatch.setattr(native, "set_changed", None)
    elif native.set_changed is None:
        pytest.skip("the helper was built without CPython's headers (python3-dev)")
    rng = random.Random(71)
    names = [f"n{number}" for number in range(100)] + ["N7", b"n8", "extra", b"\x01"]
    template = "".join(f"<<{n if isinstance(n, str) else n.decode()}>>|" for n in names)
    fold = lambda name: (name.encode() if isinstance(name, str) else name).lower()
    shared = bytearray(b"s")
    values = ["1", "2", b"3", "é", "\udcff", "a\0b", shared, "".join(["2"])]
    current = {name: "0" for name in names[:100]}
    model = {}

    def refilled(variables):
        return {fold(name): value.encode("utf-8", "surrogateescape")
                if isinstance(value, str) else bytes(value) for name, value in variables.items()}

    def expected():
        return "".join(model.get(fold(n), b"").decode("utf-8", "surrogateescape") + "|"
                       for n in names)

    for step in range(1500):
        action = rng.random()
        if action < 0.93:
            variables = current if rng.random() < 0.1 else dict(current)
            for name in rng.sample(list(variables), rng.choice([0, 1, 1, 5, 30])):
                variables[name] = rng.choice(values[:-2] if rng.random() < 0.9 else values)
            change = rng.random()
            if change < 0.05:
                variables[rng.choice(names[100:])] = rng.choice(values)
            elif change < 0.3:  # the odd names go again, so that the mirror is kept again
                for name in names[100:]:
                    variables.pop(name, None)
            elif change < 0.33 and len(variables) > 70:
                del variables[rng.choice(list(variables))]
            elif change < 0.36:
                moved = rng.choice(list(variables))
                variables[moved] = variables.pop(moved)
            elif change < 0.38:
                variables = {name: value.encode() if isinstance(value, str) and value.isascii()
                             else value for name, value in variables.items()}
            if rng.random() < 0.03:
                with pytest.raises(TypeError):
                    qelsorbx.merge(template, dict(variables, n3=5))
                got = qelsorbx.merge(template)
            else:
                model = refilled(variables)
                got = qelsorbx.merge(template, variables)
                current = variables
            shared[0] ^= ord("s") ^ ord("t")
        else:
            kind = "set" if action < 0.96 else "clear" if action < 0.98 else "fail"
            model, got = _change_the_table_otherwise(kind, rng, names, model, template, fold)
        assert got == expected(), f"step {step}"


@pytest.mark.parametrize("let_go", [qelsorbx.clear_vars, lambda: qelsorbx.set_var("x", "1")])
def test_a_table_let_go_holds_none_of_its_values(let_go):
    # A large value held past the table it stood for stays in memory: once the table is
    # cleared or changed by other means, nothing of the module's still refers to it.
    if qelsorbx._native.native().set_changed is None:
        pytest.skip("the helper was built without CPython's headers (python3-dev)")
    value = "".join(["v"] * 1000)
    before = sys.getrefcount(value)
    variables = {f"n{number}": "0" for number in range(100)}
    variables["big"] = value
    for _ in range(3):
        variables = dict(variables)
        assert qelsorbx.merge("<<big>>", variables) == value
    del variables
    let_go()
    assert sys.getrefcount(value) == before


def test_a_bad_variable_leaves_the_table_as_it_was():
    qelsorbx.set_var("kept", "yes")
    with pytest.raises(TypeError, match="value"):
        qelsorbx.merge("<<kept>>", {"a": "1", "b": 2})
    assert qelsorbx.merge("<<kept>>") == "yes"


def test_lookup_and_progress():
    asked, percents = [], []

    def lookup(name):
        asked.append(name)
        return {"date": "22 December", b"date": b"1 May"}.get(name)

    assert qelsorbx.merge("Dear <<name>>,", {"name": "Ann"}, progress=percents.append) == "Dear Ann,"
    assert percents == [0, 93, 100]
    assert qelsorbx.merge("<<date>>|<<x>>", lookup=lookup) == "22 December|"
    assert qelsorbx.merge(b"<<date>>", lookup=lookup) == b"1 May"
    assert asked == ["date", "x", b"date"]


def via_file(tmp_path, template, **options):
    source, target = tmp_path / "in.txt", tmp_path / "out.txt"
    source.write_text(template)
    qelsorbx.merge_file(source, target, **options)
    return target.read_text()


def via_stream(tmp_path, template, **options):
    target = io.BytesIO()
    qelsorbx.merge_stream(io.BytesIO(template.encode()), target, **options)
    return target.getvalue().decode()


def via_memory(tmp_path, template, **options):
    return qelsorbx.merge(template, **options)


@pytest.mark.parametrize("via", [via_memory, via_file, via_stream])
@pytest.mark.parametrize("missing, lookup, expected", [
    ("empty", None, "1|||"),
    ("empty", {"b": "B"}, "1|B||"),
    ("keep", None, "1|[[b]]|[[C ]]|[[]]"),
    ("keep", {"b": "B"}, "1|B|[[C ]]|[[]]"),
    ("error", None, "No value for the field [[b]]"),
    ("error", {"b": "B", "C ": ""}, "No value for the field [[]]"),
])
def test_a_field_without_a_value(tmp_path, via, missing, lookup, expected):
    # An answer left by an earlier merge's lookup belongs to no field of this one.
    assert qelsorbx.merge("<<x>>", lookup=lambda name: "stale") == "stale"
    options = dict(variables={"a": "1"}, start="[[", end="]]", missing=missing)
    if lookup is not None:
        options["lookup"] = lookup.get
    template = "[[a]]|[[b]]|[[C ]]|[[]]"
    if missing != "error":
        assert via(tmp_path, template, **options) == expected
        return
    with pytest.raises(MergeError) as caught:
        via(tmp_path, template, **options)
    assert (caught.value.status, str(caught.value)) == (Status.ABORTED, expected)


@pytest.mark.parametrize("via", [via_memory, via_file, via_stream])
def test_progress_hears_each_percent_once(tmp_path, via):
    # The library reports before each of the 20,000 fields; the callback hears only the changes.
    percents = []
    merged = via(tmp_path, "<<a>>." * 20000, variables={"a": ""}, progress=percents.append)
    assert merged == "." * 20000
    assert percents == list(range(101))


def test_missing_takes_only_its_three_policies():
    with pytest.raises(ValueError, match="'empty', 'keep' or 'error'"):
        qelsorbx.merge("<<a>>", missing="drop")


def test_a_callback_may_call_the_module_again():
    # The module lock is re-entrant: a merge inside a lookup runs whole on the same thread.
    inner = lambda name: qelsorbx.merge("(<<x>>)", {"x": name.upper()})
    assert qelsorbx.merge("<<a>>-<<b>>", lookup=inner) == "(A)-(B)"


class Stop(Exception):
    pass


@pytest.mark.parametrize("where", ["lookup", "progress", "read", "write"])
def test_an_exception_in_a_callback_stops_the_merge_and_propagates_unchanged(where, tmp_path):
    raised = Stop("from " + where)
    calls = []

    def fail(*args):
        calls.append(args)
        raise raised

    class Failing(io.BytesIO):
        def readinto(self, buffer):
            return fail() if where == "read" else super().readinto(buffer)

        def write(self, data):
            return fail() if where == "write" else super().write(data)

    callbacks = {where: fail} if where in ("lookup", "progress") else {}
    source, target = Failing(b"<<a>> <<b>> <<c>>"), Failing()
    with pytest.raises(Stop) as caught:
        qelsorbx.merge_stream(source, target, {}, **callbacks)
    assert caught.value is raised
    assert len(calls) == 1, "the merge went on after the exception"
    # The library is left ready for the next merge.
    assert qelsorbx.merge("<<a>>", {"a": "ok"}) == "ok"


class Hostile(io.BytesIO):
    """A file object whose readinto or write answers with the values given, then as BytesIO."""

    def __init__(self, data=b"", reads=(), writes=()):
        super().__init__(data)
        self.reads, self.writes = list(reads), list(writes)

    def readinto(self, buffer):
        return self.reads.pop(0) if self.reads else super().readinto(buffer)

    def write(self, data):
        return self.writes.pop(0) if self.writes else super().write(data)


FOREVER = [None] * 1000


@pytest.mark.parametrize("source, target, status", [
    (Hostile(b"<<a>>", reads=[-1]), Hostile(), Status.STREAM_READ),
    (Hostile(b"<<a>>", reads=[10**9]), Hostile(), Status.STREAM_READ),
    (Hostile(b"<<a>>", reads=FOREVER), Hostile(), Status.STREAM_READ),
    (Hostile(b"<<a>>"), Hostile(writes=[0]), Status.STREAM_WRITE),
    (Hostile(b"<<a>>"), Hostile(writes=[-1]), Status.STREAM_WRITE),
    (Hostile(b"<<a>>"), Hostile(writes=FOREVER), Status.STREAM_WRITE),
    # Not ready a few times, then ready: the merge goes on.
    (Hostile(b"<<a>>", reads=[None, None]), Hostile(writes=[None]), Status.OK),
])
def test_a_hostile_file_object_fails_the_merge(monkeypatch, source, target, status):
    monkeypatch.setattr(qelsorbx, "_BLOCKED_RETRIES", 3)
    if status == Status.OK:
        qelsorbx.merge_stream(source, target, {"a": "A"})
        assert target.getvalue() == b"A"
        return
    with pytest.raises(MergeError) as caught:
        qelsorbx.merge_stream(source, target, {"a": "A"})
    message = "Stream read error" if status == Status.STREAM_READ else "Stream write error"
    assert (caught.value.status, str(caught.value)) == (status, message)


def test_failures_raise_merge_error_with_status_and_message(tmp_path):
    missing = tmp_path / "missing.txt"
    with pytest.raises(MergeError) as caught:
        qelsorbx.merge_file(missing, tmp_path / "out.txt")
    assert caught.value.status == Status.MISSING_FILE == 1
    assert str(caught.value) == f'Unable to merge data because the file "{missing}" does not exist.'
    again = pickle.loads(pickle.dumps(caught.value))
    assert (again.status, str(again)) == (caught.value.status, str(caught.value))

    template = tmp_path / "t.txt"
    template.write_bytes(b"<<a>>")
    with pytest.raises(MergeError) as caught:
        qelsorbx.merge_file(template, template, {"a": "x"})
    assert caught.value.status == Status.FILE_OPEN
    assert template.read_bytes() == b"<<a>>"


def test_merge_file(tmp_path):
    source, target = tmp_path / "Brief für Zoë.txt", tmp_path / "outé.txt"
    source.write_bytes(b"Dear <<name>>,\n" * 20000)
    target.write_bytes(b"old content that is longer than nothing")
    qelsorbx.merge_file(str(source), os.fsencode(target), {"name": "Ann"})
    assert target.read_bytes() == b"Dear Ann,\n" * 20000


class ReadOnly:
    """A file object with read() and no readinto(), as some wrappers are."""

    def __init__(self, data):
        self.file = io.BytesIO(data)
        self.read, self.seek, self.seekable = self.file.read, self.file.seek, self.file.seekable


@pytest.mark.parametrize("wrap", [io.BytesIO, ReadOnly])
def test_merge_stream_from_the_current_position(wrap):
    source, target = wrap(b"skip|<<a>>" + b"." * 200000 + b"<<a>>"), io.BytesIO(b"keep:")
    source.seek(5)
    target.seek(0, io.SEEK_END)
    qelsorbx.merge_stream(source, target, {"a": "A"})
    assert target.getvalue() == b"keep:A" + b"." * 200000 + b"A"


def test_merge_stream_from_a_pipe():
    # Read once, front to back; the writer delivers in small pieces, so reads come back short.
    text = b"<<a>>" + b"x" * 100000 + b"<<b>>" + b"y" * 70000 + b"<<a"
    reader, writer = os.pipe()

    def feed():
        with os.fdopen(writer, "wb", buffering=0) as pipe:
            for at in range(0, len(text), 4099):
                pipe.write(text[at:at + 4099])

    feeder = threading.Thread(target=feed)
    feeder.start()
    target = io.BytesIO()
    with os.fdopen(reader, "rb", buffering=0) as source:
        assert not source.seekable()
        qelsorbx.merge_stream(source, target, {"a": "1", "b": "2"})
    feeder.join()
    assert target.getvalue() == b"1" + b"x" * 100000 + b"2" + b"y" * 70000 + b"a"


def test_threads_each_merge_with_their_own_variables():
    failures = []

    def work(index):
        for round in range(50):
            expected = f"{index}:{round}:" + "-" * 1000
            got = qelsorbx.merge("<<i>>:<<r>>:<<pad>>",
                                 {"i": str(index), "r": str(round), "pad": "-" * 1000})
            if got != expected:
                failures.append(got[:20])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


@pytest.mark.parametrize("platform, pointer_size, convention", [
    ("win32", 4, "stdcall"),   # the 32-bit DLL
    ("win32", 8, "cdecl"),     # the 64-bit DLL has one calling convention
    ("linux", 8, "cdecl"),
    ("linux", 4, "cdecl"),
    ("darwin", 8, "cdecl"),
])
def test_the_calling_convention_follows_the_platform(platform, pointer_size, convention):
    assert qelsorbx._native.calling_convention(platform, pointer_size) == convention


def test_short_calls_keep_the_gil_and_long_merges_let_it_go():
    native = qelsorbx._native.native()
    assert isinstance(native.lib, ctypes.PyDLL) and isinstance(native.helper, ctypes.PyDLL)
    assert type(native.helper_unlocked) is ctypes.CDLL


def exit_status_of(pid):
    for _ in range(300):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        threading.Event().wait(0.1)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    pytest.fail("the child hung")


def child_merges():
    # The child sets variables, looks names up and merges, with the module's lock and the
    # library's, then ends at once.
    try:
        good = qelsorbx.merge("<<x>><<y>>", {"x": "child"}, lookup=str.upper) == "childY"
    finally:
        os._exit(0 if good else 1)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
def test_a_child_forked_while_another_thread_merges_can_merge():
    started, go_on = threading.Event(), threading.Event()

    def slow(name):
        started.set()
        go_on.wait(10)
        return name

    # The table as the child will ask for it: the child must set it again all the same, since
    # its library starts afresh.
    merging = threading.Thread(target=lambda: qelsorbx.merge("<<a>>", {"x": "child"}, lookup=slow))
    merging.start()
    started.wait()
    pid = os.fork()
    if pid == 0:
        child_merges()
    status = exit_status_of(pid)
    go_on.set()
    merging.join()
    assert status == 0
    assert qelsorbx.merge("<<a>>", {"a": "parent"}) == "parent"


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork")
def test_a_child_forked_from_a_callback_can_merge():
    children = []

    def forking(name):
        pid = os.fork()
        if pid == 0:
            child_merges()
        children.append(pid)
        return name

    assert qelsorbx.merge("<<a>>|<<b>>", {"b": "B"}, lookup=forking) == "a|B"
    assert [exit_status_of(pid) for pid in children] == [0]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="Linux library names")
def test_where_the_library_is_found(tmp_path):
    built = os.environ.get("QELSORBX_LIBRARY")
    if not built:
        pytest.skip("QELSORBX_LIBRARY names no built library")
    base = {k: v for k, v in os.environ.items() if k not in ("QELSORBX_LIBRARY", "LD_LIBRARY_PATH")}
    python = [sys.executable, "-c", "import qelsorbx._native as n; print(n.library()._name)"]

    def seen(env, cwd):
        done = subprocess.run(python, env=env, cwd=cwd, capture_output=True, text=True)
        return done.stdout.strip() or done.stderr.strip().splitlines()[-1]

    # A package with a copy of the library beside it.
    copy = tmp_path / "qelsorbx"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    shutil.copy(built, copy / "libqelsorbx.so.0")
    assert seen(base, tmp_path) == str(copy / "libqelsorbx.so.0")
    # QELSORBX_LIBRARY comes first, and alone: a wrong one is not passed over.
    assert seen(base | {"QELSORBX_LIBRARY": built}, tmp_path) == built
    error = seen(base | {"QELSORBX_LIBRARY": str(tmp_path / "nothing.so")}, tmp_path)
    assert "cannot load the qelsorbx library" in error and "nothing.so" in error
    # Without either, the system's loader searches its path.
    (copy / "libqelsorbx.so.0").unlink()
    assert seen(base | {"LD_LIBRARY_PATH": os.path.dirname(built)}, tmp_path) == "libqelsorbx.so.0"

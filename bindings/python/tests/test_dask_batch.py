"""The Dask batch example: its refusals, which come before any cluster starts, the work of one
chunk as a worker does it, and one batch of a few thousand records on a local cluster."""
import csv
import os
import subprocess
import sys

import pytest

pytest.importorskip("distributed")

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
SCRIPT = os.path.join(EXAMPLES, "dask_batch.py")
sys.path.insert(0, EXAMPLES)
import dask_batch  # noqa: E402  (the example is a script, found through the path above)


def run(*args, cwd):
    done = subprocess.run([sys.executable, SCRIPT, *args], cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    return done.returncode, done.stdout, done.stderr


def write_csv(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as file:
        csv.writer(file).writerows(rows)


@pytest.mark.parametrize("rows, pattern, status, message", [
    ([["id"], ["/etc/x"]], "out/{id}", 5, "data.csv line 2: the value of {id} is an absolute path: /etc/x"),
    ([["id"], ["a/../../x"]], "out/{id}", 5, "data.csv line 2: out/a/../../x would leave the output folder out"),
    ([["id"], ["a/"]], "out/{id}", 5, "data.csv line 2: out/a/ names no file"),
    ([["id"], ["a\0b"]], "out/{id}", 5, "data.csv line 2: the value of {id} holds a zero byte"),
    ([["id"], ["a"], ["b"], ["a"]], "out/{id}", 5, "data.csv lines 2 and 4 both name out/a"),
    ([["id", "x"], ["a"]], "out/{id}", 5, "data.csv:2: 1 fields where the header has 2"),
    ([["ID", "Id"], ["a", "b"]], "out/{id}", 2, "output pattern names {id}, which is not a column of data.csv"),
    ([["id"], ["a"]], "out/{id", 2, "output pattern \"out/{id\": a '{' without its '}'"),
])
def test_refused_before_anything_is_written(tmp_path, rows, pattern, status, message):
    (tmp_path / "t.txt").write_text("<<id>>")
    write_csv(tmp_path / "data.csv", rows)
    assert run("t.txt", "data.csv", pattern, cwd=tmp_path) == (status, "", f"dask_batch.py: {message}\n")
    assert not (tmp_path / "out").exists()


def test_a_chunk_refuses_links_out_of_the_folder(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "link").symlink_to(outside)
    (folder / "file").symlink_to(outside / "file")
    (folder / "inner").symlink_to(folder / "kept")
    (folder / "kept").write_bytes(b"old")
    os.chmod(folder / "kept", 0o640)

    def chunk(*paths):
        return dask_batch.merge_chunk(b"<<v>>!", ["v"], [(str(folder / p), ["x"]) for p in paths],
                                      str(folder), "<<", ">>")

    for path in ("link/new.txt", "link/sub/new.txt", "file"):
        with pytest.raises(dask_batch.BatchError) as refused:
            chunk(path)
        assert refused.value.status == 5 and "through a symbolic link" in refused.value.message
    assert list(outside.iterdir()) == []
    # A link that stays inside is followed, and the file it names keeps its permissions.
    assert chunk("inner", "a/b/c.txt") == [str(folder / "inner"), str(folder / "a/b/c.txt")]
    assert (folder / "kept").read_bytes() == b"x!" and (folder / "inner").is_symlink()
    assert os.stat(folder / "kept").st_mode & 0o777 == 0o640
    assert sorted(p.name for p in folder.iterdir()) == ["a", "file", "inner", "kept", "link"]


def test_a_batch_on_a_local_cluster(tmp_path):
    records = 3000
    rows = [["id", "Name", "note"]] + [
        [f"{n % 10}/r{n:04d}.txt", f"Zoë {n}", 'a, "quoted"\nnote' if n % 7 == 0 else "plain"]
        for n in range(records)]
    write_csv(tmp_path / "data.csv", rows)
    (tmp_path / "t.txt").write_bytes("Dear <<name>>: <<note>><<unknown>>.\n".encode())
    status, out, err = run("t.txt", "data.csv", "letters/{{{ID}}}-{id}", "--workers", "2",
                           cwd=tmp_path)
    assert (status, err) == (0, "")
    expected = [f"letters/{{{row[0]}}}-{row[0]}" for row in rows[1:]]
    assert out.splitlines() == expected
    for n in (0, 7, records - 1):
        note = 'a, "quoted"\nnote' if n % 7 == 0 else "plain"
        written = (tmp_path / expected[n]).read_text(encoding="utf-8")
        assert written == f"Dear Zoë {n}: {note}.\n"
    found = [os.path.join(root, name) for root, _, names in os.walk(tmp_path / "letters") for name in names]
    assert len(found) == records

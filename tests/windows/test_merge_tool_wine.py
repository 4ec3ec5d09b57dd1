"""qelsorbx-merge.exe, the Windows build of the tool, run under Wine as a user runs it: variables
from the command line and from files, files and the standard streams, a batch with one worker,
and the refusal of more. QX_WINE names wine and QX_MERGE_EXE the program, next to qelsorbx.dll."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

WINE = os.environ["QX_WINE"]
EXE = os.environ["QX_MERGE_EXE"]

# Wine's own complaints about its server connection reach the program's standard error now and
# then on a loaded machine; they are Wine's, not the tool's, and are dropped before comparing.
WINE_NOISE = re.compile(rb"^wine client error:[^\n]*\n", re.MULTILINE)


def tool_stderr(raw):
    return WINE_NOISE.sub(b"", raw)


class WindowsTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The program and its DLL, copied to a folder of their own so that the tests' files land
        # beside them and relative names mean the same to both sides.
        cls._dir = tempfile.TemporaryDirectory()
        cls.dir = cls._dir.name
        for name in (EXE, os.path.join(os.path.dirname(EXE), "qelsorbx.dll")):
            shutil.copy(name, cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def run_tool(self, *args, stdin=b""):
        done = subprocess.run([WINE, os.path.basename(EXE), *args], input=stdin, capture_output=True,
                              cwd=self.dir, timeout=120)
        return done.returncode, done.stdout, tool_stderr(done.stderr).decode("utf-8", "replace")

    def write(self, name, content):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(content)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def assertRun(self, args, stdout=b"", status=0, stderr="", stdin=b""):
        self.assertEqual(self.run_tool(*args, stdin=stdin), (status, stdout, stderr))

    def test_set_and_vars_to_standard_output_byte_for_byte(self):
        # CR LF, lone LF and ^Z go through as they are: no stream is in text mode.
        self.write("t.txt", b"<<a>>|<<b>>|<<c>>\r\n\x1a\n")
        self.write("v.vars", b'b="x y" # note\r\nc=from vars\n')
        self.write("v.json", b'{"c": {"d": 1}}')
        self.assertRun(["t.txt", "-s", "a=1", "--vars", "v.vars"], b"1|x y|from vars\r\n\x1a\n")
        self.assertRun(["t.txt", "--vars", "v.json", "-s", "c=<<c.d>>"], b"||<<c.d>>\r\n\x1a\n")

    def test_file_to_file_replaces_the_target(self):
        self.write("t.txt", b"v=<<v>>\r\n")
        self.write("out.txt", b"old content, longer than the new")
        self.assertRun(["t.txt", "-o", "out.txt", "-s", "v=7"])
        self.assertEqual(self.read("out.txt"), b"v=7\r\n")
        self.assertRun(["t.txt", "-o", "t.txt", "-s", "v=8"])
        self.assertEqual(self.read("t.txt"), b"v=8\r\n")
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith(".qelsorbx-")])

    def test_standard_input_to_standard_output(self):
        body = bytes(range(256)) + b"<<x>>\r\n"
        # A file on standard input is merged from where it stands.
        self.write("in.txt", b"skip|" + body)
        with open(os.path.join(self.dir, "in.txt"), "rb") as f:
            f.seek(5)
            done = subprocess.run([WINE, os.path.basename(EXE), "-s", "x=X"], stdin=f,
                                  capture_output=True, cwd=self.dir, timeout=120)
        self.assertEqual((done.returncode, done.stdout, tool_stderr(done.stderr)),
                         (0, bytes(range(256)) + b"X\r\n", b""))
        # A pipe is streamed.
        self.assertRun(["-s", "x=X"], bytes(range(256)) + b"X\r\n", stdin=body)
        self.assertRun(["-", "-s", "x=X", "--missing=error"], b"", status=1,
                       stderr='qelsorbx-merge: standard input:1:1: no value for field "y"\n',
                       stdin=b"<<y>>")

    def test_a_closed_pipe_ends_quietly(self):
        self.write("big.txt", b"<<a>>\n" * 200000)
        script = '"$0" "$1" big.txt -s a=value | head -c 10 >/dev/null; echo "${PIPESTATUS[0]}"'
        done = subprocess.run(["bash", "-c", script, WINE, os.path.basename(EXE)], capture_output=True,
                              cwd=self.dir, timeout=120)
        self.assertEqual((done.stdout, tool_stderr(done.stderr)), (b"141\n", b""))

    def test_batch_with_one_worker_and_more_refused(self):
        self.write("letter.txt", b"Dear <<name>>\r\n")
        self.write("people.csv", b'id,name\r\nann,Ann\r\nbo,"Bo, Jr"\r\n')
        self.assertRun(["letter.txt", "--data", "people.csv", "-o", "out/{id}.txt", "-j", "1"])
        self.assertEqual(self.read("out/ann.txt"), b"Dear Ann\r\n")
        self.assertEqual(self.read("out/bo.txt"), b"Dear Bo, Jr\r\n")
        self.assertRun(["letter.txt", "--data", "people.csv", "--separator", r"\f"],
                       b"Dear Ann\r\n\fDear Bo, Jr\r\n")
        self.assertRun(["letter.txt", "--data", "people.csv", "-o", "o2/{id}.txt", "-j", "2"],
                       status=2, stderr="qelsorbx-merge: --jobs above 1 needs worker processes, "
                                        "which this Windows build cannot make: use --jobs 1\n")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "o2")))

    def test_errors_and_version(self):
        self.assertRun(["missing.txt"], status=3, stderr="qelsorbx-merge: missing.txt: cannot open: "
                       "No such file or directory\n")
        self.write("v.yaml", b"a: 1\n")
        self.assertRun(["-", "--vars", "v.yaml"], status=5, stderr="qelsorbx-merge: v.yaml:1: "
                       "YAML variables files are not read by this build of the tool\n")
        status, out, err = self.run_tool("-V")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out.decode(), r"^qelsorbx-merge \d+\.\d+\.\d+\r?\n$")


if __name__ == "__main__":
    unittest.main(verbosity=2)

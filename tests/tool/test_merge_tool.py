"""End-to-end tests of qelsorbx-merge: the built binary run as a user runs it, with real files,
pipes, exit statuses and the exact lines it prints. The binary is named by QX_MERGE."""

import fcntl
import json
import os
import pty
import resource
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

TOOL = os.path.abspath(os.environ["QX_MERGE"])
EXAMPLES = os.environ.get("QX_EXAMPLES", "")
ENV = dict(os.environ, LC_ALL="C")


def run(*args, stdin=b"", cwd=None, env=None):
    """Runs the tool; returns (status, stdout bytes, stderr text)."""
    done = subprocess.run([TOOL, *args], input=stdin, capture_output=True, cwd=cwd,
                          env=env or ENV, timeout=120)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def error_line(message):
    return "qelsorbx-merge: " + message + "\n"


class ToolCase(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, content, mode=None):
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content.encode() if isinstance(content, str) else content)
        if mode is not None:
            os.chmod(full, mode)
        return full

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def files(self, folder=""):
        found = []
        for root, _, names in os.walk(self.path(folder)):
            found += [os.path.relpath(os.path.join(root, n), self.path(folder)) for n in names]
        return sorted(found)

    def assertRun(self, args, status=0, stdout=None, stderr="", stdin=b""):
        got = run(*args, stdin=stdin, cwd=self.dir)
        self.assertEqual(got[0], status, got[2])
        if stdout is not None:
            self.assertEqual(got[1], stdout.encode() if isinstance(stdout, str) else stdout)
        if stderr is not None:
            self.assertEqual(got[2], stderr)
        return got


class SingleMerge(ToolCase):
    def test_file_to_stdout_with_set(self):
        self.write("t.txt", "Dear <<Name>>,\norder <<order>>, <<NAME>>.\n")
        self.assertRun(["t.txt", "--set", "name=Ann", "-s", "order=42"],
                       stdout="Dear Ann,\norder 42, Ann.\n")

    def test_stdin_pipe_to_stdout_pipe_keeps_every_byte(self):
        body = bytes(range(256)) * 3 + b"\r\n<<x>>\0<<y>>\r\n"
        self.assertRun(["-s", "x=\x01X", "-s", "y=", "-"], stdin=body,
                       stdout=bytes(range(256)) * 3 + b"\r\n\x01X\0\r\n")

    def test_large_stdin_streams_through_without_a_temporary_file(self):
        # Fields land on both sides of every 64 KiB piece; no folder for temporary files is needed.
        unit = b"x" * 997 + b"<<v>>"
        count = 6000
        status, out, err = run("-s", "v=1234567", stdin=unit * count, cwd=self.dir,
                               env=dict(ENV, TMPDIR=self.path("no", "such", "folder")))
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, (b"x" * 997 + b"1234567") * count)
        self.assertEqual(self.files(), [])

    def test_templates_that_are_pipes_fifos_or_process_substitutions(self):
        os.mkfifo(self.path("fifo"))
        writer = subprocess.Popen(["sh", "-c", 'printf "fifo <<v>>" > fifo'], cwd=self.dir)
        self.assertRun(["fifo", "-s", "v=1"], stdout=b"fifo 1")
        writer.wait(timeout=60)
        script = '"$0" <(printf "sub <<v>>|<<w>>") -s v=2 -s w=3'
        done = subprocess.run(["bash", "-c", script, TOOL], capture_output=True, env=ENV)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"sub 2|3", b""))
        # A batch merges the piped template once per record, each from its start.
        self.write("d.csv", "id\n1\n2\n3\n")
        self.assertRun(["--data", "d.csv", "-o", "o/{id}", "-j", "2"], stdin=b"<<x>>#<<id>>",
                       stdout=b"")
        self.assertEqual([self.read(f"o/{i}") for i in "123"], [b"#1", b"#2", b"#3"])

    def test_regular_file_on_stdin_merges_from_its_position(self):
        t = self.write("t.txt", "skip|<<a>>!")
        with open(t, "rb") as f:
            f.seek(5)
            done = subprocess.run([TOOL, "-s", "a=A"], stdin=f, capture_output=True, env=ENV)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"A!", b""))

    def test_file_to_file_replaces_the_target_keeping_its_mode(self):
        self.write("t.txt", "<<a>>-<<b>>")
        self.write("out.txt", "old content that is longer", mode=0o640)
        self.assertRun(["t.txt", "-o", "out.txt", "-s", "a=1", "-s", "b=2"], stdout=b"")
        self.assertEqual(self.read("out.txt"), b"1-2")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out.txt")).st_mode), 0o640)
        self.assertEqual(self.files(), ["out.txt", "t.txt"])

    def test_output_may_be_the_template_itself(self):
        self.write("t.txt", "v=<<v>>\n")
        self.assertRun(["t.txt", "-o", "t.txt", "-s", "v=7"], stdout=b"")
        self.assertEqual(self.read("t.txt"), b"v=7\n")

    def test_output_through_a_symbolic_link_keeps_the_link(self):
        self.write("t.txt", "<<v>>")
        self.write("real.txt", "old")
        os.symlink("real.txt", self.path("link.txt"))
        self.assertRun(["t.txt", "-o", "link.txt", "-s", "v=new"])
        self.assertTrue(os.path.islink(self.path("link.txt")))
        self.assertEqual(self.read("real.txt"), b"new")

    def test_output_to_a_device(self):
        self.write("t.txt", "<<v>>")
        self.assertRun(["t.txt", "-o", "/dev/null"], stdout=b"")

    def test_delimiters_with_escapes(self):
        self.write("t.txt", b"a\x01name\x02b {{name}} \\[x]")
        self.assertRun(["t.txt", "--start", r"\x01", "--end", r"\002", "-s", "name=N"],
                       stdout=b"aNb {{name}} \\[x]")
        self.assertRun(["t.txt", "--start", r"\[", "--end", "]"], status=2,
                       stderr=error_line(r"--start: unknown escape \["))

    def test_later_sources_override_earlier_ones(self):
        self.write("t.txt", "<<a>> <<b>> <<c>> <<d>>")
        self.write("v.vars", "# comment\n\na = from vars\nb=\"  quoted\\tvalue\"\nc=vars\r\n")
        self.write("v.json", json.dumps({"c": "from json", "D": "json d"}))
        self.write("plain.data", json.dumps({"a": "json by flag"}))
        self.assertRun(["t.txt", "-s", "a=set first", "--vars", "v.vars", "--vars", "v.json"],
                       stdout="from vars   quoted\tvalue from json json d")
        self.assertRun(["t.txt", "--vars", "v.vars", "-s", "A=set last", "--vars-json", "plain.data"],
                       stdout="json by flag   quoted\tvalue vars ")

    def test_a_dotenv_file_written_for_a_shell_reads_as_the_shell_reads_it(self):
        self.write("t.txt", "<<PORT>>|<<GREETING>>|<<MOTD>>|<<URL>>|<<EMPTY>>")
        self.write(".env", "# settings\nexport PORT=8080  # the port\r\n\n"
                           "GREETING='Hello, $USER \\n'\nMOTD=\"two\\nlines \\\"q\\\"\"\n"
                           "URL=https://x.test/#top\nEMPTY= # nothing\n")
        self.assertRun(["t.txt", "--vars", ".env"],
                       stdout='8080|Hello, $USER \\n|two\nlines "q"|https://x.test/#top|')
        self.write("bad.env", "A=1\nexport B\n")
        self.assertRun(["t.txt", "--vars", "bad.env"], status=5,
                       stderr=error_line("bad.env:2: expected NAME=VALUE"))

    def test_a_byte_order_mark_does_not_stick_to_the_first_name(self):
        self.write("t.txt", "<<name>>")
        for name, content in [("v.vars", "name=Ann\n"), ("v.json", '{"name": "Ann"}'),
                              ("v.yaml", "name: Ann\n"), ("v.csv", "name\nAnn\n")]:
            with self.subTest(name=name):
                self.write(name, b"\xef\xbb\xbf" + content.encode())
                option = "--data" if name.endswith(".csv") else "--vars"
                self.assertRun(["t.txt", option, name], stdout="Ann")

    def test_env_is_a_source_in_the_order_given(self):
        self.write("t.txt", "<<QX_TEST_HOME>>|<<qx_test_port>>|<<only_file>>")
        self.write("d.vars", "QX_TEST_HOME=/default\nQX_TEST_PORT=80\nonly_file=f\n")
        env = dict(ENV, QX_TEST_HOME="/home/ann", QX_TEST_PORT="8080")
        for args, out in [
            (["--vars", "d.vars", "--env"], b"/home/ann|8080|f"),
            (["--env", "--vars", "d.vars"], b"/default|80|f"),
            (["--vars", "d.vars", "--env", "-s", "QX_TEST_PORT=1"], b"/home/ann|1|f"),
            (["--vars", "d.vars"], b"/default|80|f"),
        ]:
            with self.subTest(args=args):
                self.assertEqual(run("t.txt", *args, cwd=self.dir, env=env), (0, out, ""))
        selected = dict(ENV, APP_HOST="h", APP_PORT="80", APP_="bare", APPX="x", HOST="plain")
        self.write("s.txt", "<<HOST>>|<<PORT>>|<<APP_HOST>>|<<APPX>>|<<X>>")
        for args, out in [
            (["--env-prefix", "APP_"], b"h|80|||"),
            (["--env-prefix", "APP"], b"||||x"),
            (["--env", "--env-prefix", "APP_"], b"h|80|h|x|"),
            (["--env-prefix", "APP_", "--env"], b"plain|80|h|x|"),
            (["--env-only", "HOST,APPX,,UNSET"], b"plain|||x|"),
            (["--env-only", "HOST", "--env-only", "APP_PORT", "-s", "host=set"], b"set||||"),
        ]:
            with self.subTest(args=args):
                self.assertEqual(run("s.txt", *args, cwd=self.dir, env=selected), (0, out, ""))
        batch_env = dict(env, name="from env")
        self.write("d.csv", "id,name\n1,from data\n")
        for args, out in [(["--env", "--data", "d.csv"], b"from data"),
                          (["--data", "d.csv", "--env"], b"from env")]:
            with self.subTest(args=args):
                self.assertEqual(run(*args, stdin=b"<<name>>", cwd=self.dir, env=batch_env),
                                 (0, out, ""))

    def test_json_and_yaml_files_with_types_and_nesting(self):
        self.write("t.txt", "<<port>> <<ratio>> <<debug>> [<<none>>] <<server.host>> <<hosts.1>>")
        self.write("v.json", '{"port": 8080, "ratio": 2.5, "debug": true, "none": null, '
                             '"server": {"host": "db"}, "hosts": ["a", "b"]}')
        self.write("v.YML", "port: 8080\nratio: 2.5\ndebug: true\nnone: ~\nserver:\n  host: db\n"
                            "hosts: [a, b]\n")
        self.write("plain", "port: 1\n")
        want = b"8080 2.5 true [] db b"
        for args in (["--vars", "v.json"], ["--vars", "v.YML"], ["--vars-yaml", "v.YML"],
                     ["--vars-json", "v.json"]):
            with self.subTest(args=args):
                self.assertRun(["t.txt", *args], stdout=want)
        self.assertRun(["t.txt", "--vars-yaml", "plain", "-s", "ratio=r"], stdout=b"1 r  []  ")

    def test_standard_input_for_vars_or_data(self):
        self.write("t.txt", "<<greeting>>, <<name>>!")
        self.assertRun(["t.txt", "--vars", "-"], stdin=b'greeting="Hello" # from a pipe\nname=Ann\n',
                       stdout="Hello, Ann!")
        self.assertRun(["t.txt", "--vars-json", "-", "-s", "name=Bo"], stdin=b'{"greeting": "Hi"}',
                       stdout="Hi, Bo!")
        self.assertRun(["t.txt", "--vars-yaml", "-"], stdin=b"greeting: Hey\nname: Cy\n",
                       stdout="Hey, Cy!")
        self.assertRun(["t.txt", "--data", "-", "-o", "o/{name}", "-s", "greeting=Yo"],
                       stdin=b"name\nAnn\nBo\n", stdout=b"")
        self.assertEqual((self.read("o/Ann"), self.read("o/Bo")), (b"Yo, Ann!", b"Yo, Bo!"))
        self.assertRun(["t.txt", "--vars", "-"], stdin=b"name=\"open\n", status=5,
                       stderr=error_line("standard input:1: the quoted value has no closing '\"'"))

    def test_a_data_file_without_records_writes_nothing_and_says_so(self):
        self.write("t.txt", "<<id>>")
        for data in ("id,name\n", "id\r\n\r\n"):
            for args, stderr in [
                ([], error_line("no records in d.csv")),
                (["-o", "one.txt"], error_line("no records in d.csv")),
                (["-o", "o/{id}", "-j", "2"], error_line("no records in d.csv")),
                (["--check", "-o", "o/{id}"], error_line("no records in d.csv")),
                (["-q", "-o", "one.txt"], ""),
            ]:
                with self.subTest(data=data, args=args):
                    self.write("d.csv", data)
                    self.assertRun(["t.txt", "--data", "d.csv", *args], stdout=b"", stderr=stderr)
                    self.assertEqual(self.files(), ["d.csv", "t.txt"])

    def test_check_names_every_field_without_a_value_and_writes_nothing(self):
        self.write("t.txt", "<<a>> <<title>> <<b>> <<Title>> <<c>>")
        self.assertRun(["t.txt", "--check", "-s", "a=1", "-s", "c=", "-o", "out.txt"], status=1,
                       stdout=b"", stderr=error_line('t.txt:1:7: no value for field "title"') +
                       error_line('t.txt:1:17: no value for field "b"'))
        self.assertRun(["t.txt", "--check", "-s", "a=1", "-s", "b=2", "-s", "title=T", "-s", "c=3"],
                       stdout=b"", stderr="")
        self.write("d.csv", "id,title\n1,Dr\n2,\n")
        self.assertRun(["t.txt", "--check", "--data", "d.csv", "-o", "o/{id}", "-s", "a=1", "-s", "c="],
                       status=1, stdout=b"", stderr=error_line('d.csv:2: t.txt:1:17: no value for field "b"') +
                       error_line('d.csv:3: t.txt:1:17: no value for field "b"'))
        self.assertRun(["t.txt", "--check", "--data", "d.csv", "-o", "o/{title}.txt", "-s", "b=1"],
                       status=5, stderr=error_line("d.csv:3: the value of {title} is empty in o/.txt"))
        self.assertEqual(self.files(), ["d.csv", "t.txt"])

    def test_an_unreadable_template_gives_the_reason(self):
        os.symlink("loop", self.path("loop"))
        self.assertRun(["loop"], status=3,
                       stderr=error_line("loop: cannot open: Too many levels of symbolic links"))
        self.write("t.txt", "<<a>>", mode=0o000)
        if not os.access(self.path("t.txt"), os.R_OK):
            self.assertRun(["t.txt"], status=3, stderr=error_line("t.txt: cannot open: Permission denied"))

    def test_missing_keep_writes_the_field_back_exactly(self):
        # A start delimiter without an end is dropped, the library's rule for an unfinished field.
        self.write("t.txt", "[% known %] [%unknown%] [% Other thing %] [%unfinished")
        self.assertRun(["t.txt", "--start", "[%", "--end", "%]", "--missing=keep", "-s", " known =K"],
                       stdout="K [%unknown%] [% Other thing %] unfinished")

    def test_missing_empty_is_the_default(self):
        self.write("t.txt", "a<<x>>b<<y>>c")
        self.assertRun(["t.txt", "-s", "x=X"], stdout="aXbc")
        self.assertRun(["t.txt", "-s", "x=X", "--missing", "empty"], stdout="aXbc")

    def test_missing_error_names_the_field_and_leaves_no_output(self):
        self.write("t.txt", "<<a>>" * 20000 + "<<Title>><<a>>")
        self.write("out.txt", "previous")
        self.assertRun(["t.txt", "-s", "a=value", "-o", "out.txt", "--missing=error"], status=1,
                       stdout=b"", stderr=error_line('t.txt:1:100001: no value for field "Title"'))
        self.assertEqual(self.read("out.txt"), b"previous")
        self.assertRun(["t.txt", "-s", "a=value", "-o", "new.txt", "--missing=error"], status=1,
                       stderr=None)
        self.assertEqual(self.files(), ["out.txt", "t.txt"])

    def test_list_fields_in_order_of_first_use(self):
        self.write("t.txt", "<<b>> <<a>> <<B>> <<c d>> <<a>> <<>> <<open")
        self.assertRun(["--list-fields", "t.txt", "-s", "a=set"], stdout="b\na\nc d\n\n")
        self.assertRun(["-l"], stdin=b"x<<one>>y", stdout="one\n")

    def test_help_and_version(self):
        status, out, err = run("--help")
        self.assertEqual((status, err), (0, ""))
        for text in (b"--missing", b"--data", b"--jobs", b"worker processes", b"Exit status",
                     b"--progress", b"--list-fields", b"--vars-json", b"--vars-yaml", b"--env",
                     b"--check", b"--csv-delimiter", b"--separator", b"hard link", b"141"):
            self.assertIn(text, out)
        text = out.decode()
        self.assertEqual([l for l in text.splitlines() if len(l) > 80], [])
        for note in ("Excludes", "Needs", ":{", "INT in"):
            self.assertNotIn(note, text)
        for flag in ("--version", "-V"):
            self.assertRegex(run(flag)[1].decode(), r"^qelsorbx-merge \d+\.\d+\.\d+\n$")


class Failures(ToolCase):
    """One line on stderr, a documented status, nothing on stdout."""

    def test_failures_and_their_statuses(self):
        self.write("t.txt", "<<a>>")
        self.write("bad.vars", "a=1\nno equals sign\n")
        self.write("bad.json", '["a"]')
        self.write("huge.json", '{"a": 4e4404}')
        os.mkdir(self.path("folder"))
        cases = [
            (["missing.txt"], 3,
             "missing.txt: cannot open: No such file or directory"),
            (["folder"], 3, "folder: is a folder, not a template file"),
            (["t.txt", "--frobnicate"], 2, "unknown option '--frobnicate' (see --help)"),
            (["t.txt", "--var", "x.vars"], 2, "unknown option '--var'; did you mean --vars or --set?"),
            (["t.txt", "--chek"], 2, "unknown option '--chek'; did you mean --check?"),
            (["t.txt", "--miss=keep"], 2, "unknown option '--miss'; did you mean --missing?"),
            (["t.txt", "-v"], 2, "unknown option '-v'; did you mean -V?"),
            (["t.txt", "b.txt"], 2, "unexpected argument 'b.txt': one template at most (see --help)"),
            (["t.txt", "--data", "x.csv", "-j", "0"], 2,
             "--jobs: expected a number from 1 to 256, not '0' (see --help)"),
            (["t.txt", "--missing=never"], 2,
             "--missing: expected empty, keep or error, not 'never' (see --help)"),
            (["t.txt", "-s", "novalue"], 2, '--set: expected NAME=VALUE, not "novalue"'),
            (["t.txt", "--end", "ab\\"], 2, "--end: a lone \\ at the end"),
            (["t.txt", "--start", ""], 2, "--start: a delimiter cannot be empty"),
            (["t.txt", "--data", ""], 2, "--data: the file name is empty"),
            (["t.txt", "-o", ""], 2, "--output: the file name is empty"),
            (["t.txt", "--end", ""], 2, "--end: a delimiter cannot be empty"),
            (["t.txt", "--vars", "bad.vars"], 5, "bad.vars:2: expected NAME=VALUE"),
            (["t.txt", "--vars", "bad.json"], 5, "bad.json:1: expected a JSON object, not array"),
            (["t.txt", "--vars", "huge.json"], 5, "huge.json: number overflow parsing '4e4404'"),
            (["t.txt", "--vars", "-", "--data", "-"], 2,
             "standard input can be read only once, not by both --vars - and --data -"),
            (["--vars", "-"], 2, "standard input can be read only once, not by both the template "
                                 "and --vars - (name the template as a file)"),
            (["t.txt", "--csv-delimiter", ";"], 2, "--csv-delimiter requires --data (see --help)"),
            (["t.txt", "--data", "x.csv", "--csv-delimiter", "ab"], 2,
             '--csv-delimiter: expected one character other than a quote or a line break, not "ab"'),
            (["t.txt", "--vars", "nowhere.vars"], 5,
             "nowhere.vars: cannot open: No such file or directory"),
            (["t.txt", "-o", "no/such/dir/out.txt"], 4,
             "no/such/dir/out.txt: cannot create: No such file or directory"),
            (["t.txt", "-o", "folder"], 4, "folder: is a folder"),
            (["t.txt", "-l", "-o", "x"], 2, "--output excludes --list-fields (see --help)"),
            (["t.txt", "--jobs", "2"], 2, "--jobs requires --data (see --help)"),
            (["t.txt", "--progress", "--no-progress"], 2,
             "--progress excludes --no-progress (see --help)"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                self.assertRun(args, status=status, stdout=b"", stderr=error_line(message))
        self.assertEqual(self.files(), ["bad.json", "bad.vars", "huge.json", "t.txt"])

    def test_template_that_another_merge_writes_is_refused(self):
        import fcntl
        t = self.write("t.txt", "<<a>>")
        with open(t, "r+b") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.write("d.csv", "a\n1\n")
            # A batch reads a small template itself, once, under the same lock.
            for args in (["t.txt"], ["t.txt", "--data", "d.csv", "-o", "out/{a}"]):
                with self.subTest(args=args):
                    self.assertRun(args, status=3, stderr=error_line("t.txt: cannot open: another merge holds it locked"))
        self.assertFalse(os.path.exists(self.path("out")))

    def test_a_closed_pipe_ends_quietly(self):
        self.write("t.txt", "<<a>>\n" * 100000)
        self.write("d.csv", "a\n" + "x\n" * 1000)
        self.write("many.txt", "".join(f"<<f{i}>>" for i in range(20000)))
        for args in (["t.txt", "-s", "a=" + "v" * 100], ["many.txt", "-l"],
                     ["t.txt", "--data", "d.csv"]):
            with self.subTest(args=args):
                script = '"$0" "$@" | head -c 10 >/dev/null; echo "${PIPESTATUS[0]}"'
                done = subprocess.run(["bash", "-c", script, TOOL, *args], capture_output=True,
                                      cwd=self.dir, env=ENV)
                self.assertEqual((done.stdout, done.stderr), (b"141\n", b""))

    def test_closed_standard_descriptors_are_errors_not_files(self):
        self.write("t.txt", "<<a>>")
        for redirect, status, message in [
            (">&-", 4, "standard output: cannot write: Bad file descriptor"),
            ("<&-", 3, "standard input: cannot read: Bad file descriptor"),
        ]:
            with self.subTest(redirect=redirect):
                script = f'exec "$0" "$@" {redirect}'
                args = ["t.txt", "-s", "a=x"] if redirect == ">&-" else ["-o", "out.txt"]
                done = subprocess.run(["sh", "-c", script, TOOL, *args], capture_output=True,
                                      cwd=self.dir, env=ENV)
                self.assertEqual((done.returncode, done.stderr.decode()), (status, error_line(message)))
        self.assertEqual(self.files(), ["t.txt"])

    def test_terminated_while_reading_stdin_leaves_the_target_alone(self):
        self.write("out.txt", "keep me")
        proc = subprocess.Popen([TOOL, "-o", "out.txt"], stdin=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.dir, env=ENV)
        proc.stdin.write(b"partial <<a>>")
        proc.stdin.flush()
        wait_for_handler(proc.pid, signal.SIGTERM)
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM)
        self.assertEqual(err.decode(), error_line("stopped by Terminated"))
        self.assertEqual(self.files(), ["out.txt"])
        self.assertEqual(self.read("out.txt"), b"keep me")


TYPO = "server {\n  listen <<PORT>;\n  server_name <<HOST>>;\n}\n"
TYPO_WARNING = ('2:10: warning: field name "PORT>;   server_name <<H..." spans 2 lines and holds the start '
                'delimiter "<<"; is an end delimiter missing?')


class Mistakes(ToolCase):
    """Likely typos and wrong delimiters are told where they stand; the merge stays the library's."""

    def test_a_field_name_that_swallowed_text_is_warned_of(self):
        self.write("t.txt", TYPO)
        merged = b"server {\n  listen ;\n}\n"
        error = TYPO_WARNING.replace("warning:", "error:")
        for args, stdin, status, stdout, stderr in [
            (["t.txt", "-s", "PORT=80"], b"", 0, merged, error_line("t.txt:" + TYPO_WARNING)),
            (["-", "-s", "PORT=80"], TYPO.encode(), 0, merged, error_line("standard input:" + TYPO_WARNING)),
            (["t.txt", "-q"], b"", 0, merged, ""),
            (["t.txt", "--check", "-s", "PORT=80"], b"", 1, b"", error_line("t.txt:" + error)),
            (["t.txt", "--missing=error", "-o", "out.txt"], b"", 1, b"", error_line("t.txt:" + error)),
            (["t.txt", "--missing=error", "-q", "-o", "out.txt"], b"", 1, b"", error_line("t.txt:" + error)),
        ]:
            with self.subTest(args=args):
                self.assertRun(args, stdin=stdin, status=status, stdout=stdout, stderr=stderr)
                self.assertEqual(self.files(), ["t.txt"])

    def test_a_batch_warns_once_and_fails_before_writing_where_a_missing_field_would(self):
        self.write("t.txt", TYPO)
        self.write("d.csv", "HOST\na\nb\n")
        for args, status, files in [
            (["-o", "o/{HOST}", "-j", "2"], 0, ["o/a", "o/b"]),
            (["-o", "all.txt"], 0, ["all.txt"]),
            (["-o", "o/{HOST}", "--missing=error"], 1, []),
            (["-o", "o/{HOST}", "--check"], 1, []),
        ]:
            with self.subTest(args=args):
                kind = "error:" if status else "warning:"
                self.assertRun(["t.txt", "--data", "d.csv", *args], status=status,
                               stderr=error_line("t.txt:" + TYPO_WARNING.replace("warning:", kind)))
                self.assertEqual([f for f in self.files() if f not in ("d.csv", "t.txt")], files)
                for f in files:
                    os.remove(self.path(f))

    def test_a_field_of_other_delimiters_gets_a_hint(self):
        for template, hint in [
            ("Hello {{ name }},\n", "1:7: KIND no field with the delimiters \"<<\" and \">>\", but \"{{ name }}\" "
                                   "looks like one: try --start '{{' --end '}}'"),
            ("home=${HOME}\n", "1:6: KIND no field with the delimiters \"<<\" and \">>\", but \"${HOME}\" looks "
                               "like one: try --start '${' --end '}'"),
            ("50% of\n%PATH%", "2:1: KIND no field with the delimiters \"<<\" and \">>\", but \"%PATH%\" looks "
                               "like one: try --start '%' --end '%'"),
        ]:
            with self.subTest(template=template):
                self.write("t.txt", template)
                self.assertRun(["t.txt"], stdout=template, stderr=error_line("t.txt:" + hint.replace("KIND", "warning:")))
                self.assertRun(["-"], stdin=template.encode(), stdout=template,
                               stderr=error_line("standard input:" + hint.replace("KIND", "warning:")))
                self.assertRun(["t.txt", "--check"], status=1, stdout=b"",
                               stderr=error_line("t.txt:" + hint.replace("KIND", "error:")))
                self.assertRun(["t.txt", "-q"], stdout=template, stderr="")
        # A field of the delimiters in force, or none of another kind: nothing to say.
        for template in ("<<a>> {{ b }}", "plain 50% text", ""):
            with self.subTest(template=template):
                self.write("t.txt", template)
                self.assertRun(["t.txt", "--check", "-s", "a=1"], stdout=b"", stderr="")

    def test_trim_ignores_white_space_around_names(self):
        self.write("t.txt", "{{ name }}|{{name}}|{{\tNAME\n}}|{{ other }}|{{  }}")
        braces = ["t.txt", "--start", "{{", "--end", "}}", "--trim"]
        self.assertRun([*braces, "-s", "name=Ann"], stdout="Ann|Ann|Ann||")
        self.assertRun([*braces, "-s", "name=Ann", "--missing=keep"], stdout="Ann|Ann|Ann|{{ other }}|{{  }}")
        self.assertRun([*braces, "-l"], stdout="name\nother\n\n")
        self.assertRun([*braces, "--check", "-s", "name=Ann"], status=1, stdout=b"",
                       stderr=error_line('t.txt:2:4: no value for field "other"') +
                       error_line('t.txt:2:16: no value for field ""'))
        self.assertRun([*braces, "-s", "name=Ann", "--missing=error"], status=1, stdout=b"Ann|Ann|Ann|",
                       stderr=error_line('t.txt:2:4: no value for field "other"'))
        # Without --trim the blanks are part of the name, as the library has it, line break included.
        self.assertRun(["t.txt", "--start", "{{", "--end", "}}", "-s", "name=Ann"], stdout="|Ann|||",
                       stderr=error_line('t.txt:1:21: warning: field name " NAME " spans 2 lines; is an '
                                         'end delimiter missing?'))


def wait_for_handler(pid, signum):
    """Waits until the process has installed its handler for signum."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/status") as f:
            caught = next(int(l.split()[1], 16) for l in f if l.startswith("SigCgt:"))
        if caught & (1 << (signum - 1)):
            time.sleep(0.05)
            return
        time.sleep(0.01)
    raise AssertionError("the tool never installed its signal handler")


RECIPIENTS = (
    'id,name,address,note\r\n'
    'ann,Ann Smith,"3 Elm Road, Leeds",plain\r\n'
    'raj,"Patel, Raj","Flat 2\r\n41 Mill Street","says ""hi"""\r\n'
    '\r\n'
    'chloe,Chloe O\'Brien,"","line one\nline two"\r\n'
)
LETTER = "To: <<name>>\nAt: <<address>>\nNote: <<note>>\nFrom: <<sender>>\n"


class Batch(ToolCase):
    def expected(self, name, address, note, sender="Books"):
        return f"To: {name}\nAt: {address}\nNote: {note}\nFrom: {sender}\n".encode()

    def batch(self, *extra, status=0, stderr="", csv=RECIPIENTS):
        self.write("letter.txt", LETTER)
        self.write("people.csv", csv)
        return self.assertRun(["letter.txt", "--data", "people.csv", "-s", "sender=Books", *extra],
                              status=status, stdout=b"", stderr=stderr)

    def test_one_file_per_record_with_quoted_fields(self):
        for jobs in ("1", "3", "8"):
            with self.subTest(jobs=jobs):
                self.batch("-o", f"out{jobs}/{{id}}.txt", "--jobs", jobs)
                self.assertEqual(self.files(f"out{jobs}"), ["ann.txt", "chloe.txt", "raj.txt"])
                self.assertEqual(self.read(f"out{jobs}/ann.txt"),
                                 self.expected("Ann Smith", "3 Elm Road, Leeds", "plain"))
                self.assertEqual(self.read(f"out{jobs}/raj.txt"),
                                 self.expected("Patel, Raj", "Flat 2\r\n41 Mill Street", 'says "hi"'))
                self.assertEqual(self.read(f"out{jobs}/chloe.txt"),
                                 self.expected("Chloe O'Brien", "", "line one\nline two"))

    def test_data_takes_its_turn_among_the_sources(self):
        self.batch("-o", "a/{id}", "-s", "name=Override")
        self.assertEqual(self.read("a/ann"), self.expected("Override", "3 Elm Road, Leeds", "plain"))
        self.write("letter.txt", LETTER)
        self.assertRun(["letter.txt", "-s", "name=Default", "--data", "people.csv", "-o", "b/{id}"])
        self.assertEqual(self.read("b/ann"), self.expected("Ann Smith", "3 Elm Road, Leeds", "plain", ""))

    def test_one_combined_document_with_a_separator(self):
        csv = "id;name\n1;Ann\n2;\"Bo; Jr\"\n3;Cy\n"
        self.write("letter.txt", "Dear <<name>>\n")
        self.write("people.csv", csv)
        self.assertRun(["letter.txt", "--data", "people.csv", "--csv-delimiter", ";",
                        "--separator", "\\f", "-j", "3"],
                       stdout=b"Dear Ann\n\fDear Bo; Jr\n\fDear Cy\n")
        self.assertRun(["letter.txt", "--data", "people.csv", "--csv-delimiter", ";", "-o", "all{{1}}.txt"])
        self.assertEqual(self.read("all{1}.txt"), b"Dear Ann\nDear Bo; Jr\nDear Cy\n")
        self.write("letter.txt", "Dear <<name>> <<title>>\n")
        self.assertRun(["letter.txt", "--data", "people.csv", "--csv-delimiter", ";", "-o", "all{{1}}.txt",
                        "--missing=error"], status=1,
                       stderr=error_line('people.csv:2: letter.txt:1:15: no value for field "title"'))
        self.assertEqual(self.read("all{1}.txt"), b"Dear Ann\nDear Bo; Jr\nDear Cy\n")

    def test_values_may_make_subfolders_inside(self):
        csv = "dept,id\nsales/north,1\nhr,2\n"
        self.batch("-o", "out/{dept}/{id}.txt", csv=csv)
        self.assertEqual(self.files("out"), ["hr/2.txt", "sales/north/1.txt"])

    def test_data_that_tries_to_leave_the_output_folder(self):
        cases = [
            ("id\nok\n../../escaped\n",
             "people.csv:3: out/../../escaped.txt would leave the output folder out"),
            ("id\nok\n/tmp/escaped\n",
             "people.csv:3: the value of {id} is an absolute path: /tmp/escaped"),
            ("id\nok\nsub/../../x\n",
             "people.csv:3: out/sub/../../x.txt would leave the output folder out"),
            ("id\nsame\nok\nsame\n", "people.csv:4: line 2 names out/same.txt too"),
            ("id\na/b\na//b\n", "people.csv:3: line 2 names out/a/b.txt too"),
            ("id\n./a/b\na/./b/x\nx\na/./b\n", "people.csv:5: line 2 names out/a/b.txt too"),
            ("id\nok\n\"\"\n", "people.csv:3: the value of {id} is empty in out/.txt"),
            ("id\nok\n\"two\nlines\"\n",
             "people.csv:3: the value of {id} holds the control character 0x0A"),
            ("ID,x,id\n1,2,3\n", 'people.csv:1: the columns "ID" and "id" are one name letter case aside'),
        ]
        for csv, message in cases:
            with self.subTest(csv=csv):
                self.batch("-o", "out/{id}.txt", status=5, csv=csv, stderr=error_line(message))
                self.assertFalse(os.path.exists(self.path("out")))
                self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.dir), "escaped.txt")))
        self.assertEqual(self.files(), ["letter.txt", "people.csv"])

    def test_no_symbolic_link_below_the_output_folder_is_followed(self):
        outside = self.path("outside")
        os.makedirs(outside)
        os.makedirs(self.path("out", "inside"))
        os.symlink(outside, self.path("out", "link"))
        os.symlink("inside", self.path("out", "near"))
        os.symlink(os.path.join(outside, "f.txt"), self.path("out", "file.txt"))
        refused = "people.csv:2: {} is a symbolic link, and none is followed below the output folder out"
        for csv, link in [
            ("id\nlink/x\n", "out/link"),
            ("id\nlink/new/x\n", "out/link"),
            ("id\nnear/x\n", "out/near"),
            ("id\nfile\n", "out/file.txt"),
        ]:
            with self.subTest(csv=csv):
                self.batch("-o", "out/{id}.txt", status=5, csv=csv, stderr=error_line(refused.format(link)))
        self.assertEqual(os.listdir(outside), [])
        self.assertEqual(os.listdir(self.path("out", "inside")), [])

    def test_a_failing_record_stops_the_batch_and_leaves_nothing_half_written(self):
        csv = "id,name\na,Ann\nb,Bob\n"
        self.write("letter.txt", "<<name>> <<title>>")
        self.write("people.csv", csv)
        self.write("out/b.txt", "older b")
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                status, _, err = run("letter.txt", "--data", "people.csv", "-o", "out/{id}.txt",
                                     "--missing=error", "-j", jobs, cwd=self.dir)
                self.assertEqual(status, 1)
                self.assertRegex(err, r'^qelsorbx-merge: people.csv:[23]: letter.txt:1:10: no value for '
                                      r'field "title"\n$')
                self.assertEqual(self.files("out"), ["b.txt"])
                self.assertEqual(self.read("out/b.txt"), b"older b")

    def test_malformed_data_and_patterns(self):
        cases = [
            ("id\n\"open\n", ["-o", "o/{id}"], 5, 'people.csv:2: a quoted field is not closed'),
            ("id,x\n1\n", ["-o", "o/{id}"], 5, "people.csv:2: the record has 1 field, the header 2"),
            ("id;x\n1;\"a;b\"\n", ["-o", "o/{id}"], 5,
             "people.csv:2: a quote inside a field that is not enclosed in quotes (the header is "
             "one column holding ';': try --csv-delimiter ';')"),
            ("id;x\n1;2\n", ["-o", "o/{id}"], 2,
             "output pattern names {id}, which is not a column of people.csv (the header is one "
             "column holding ';': try --csv-delimiter ';')"),
            ("id\tx\n1\t2\n", ["-o", "o/{id}", "--csv-delimiter", ";"], 2,
             "output pattern names {id}, which is not a column of people.csv (the header is one "
             "column holding '\\t': try --csv-delimiter '\\t')"),
            ("id\n1\n", ["-o", "o/{nope}"], 2, "output pattern names {nope}, which is not a column of people.csv"),
            ("id\n1\n", ["-o", "o/{id"], 2, "output pattern \"o/{id\": a '{' without its '}'"),
            ("id\n1\n", ["-o", "o/{id}", "--separator", "\\q"], 2, "--separator: unknown escape \\q"),
            ("id\n1\n", ["-o", "o/{id}", "--separator", "\\f"], 2,
             "--separator goes between the records of one document, and -o o/{id} makes a file per record"),
        ]
        for csv, args, status, message in cases:
            with self.subTest(csv=csv, args=args):
                self.batch(*args, status=status, csv=csv, stderr=error_line(message))
        self.assertEqual(self.files(), ["letter.txt", "people.csv"])

    def test_template_from_stdin_serves_every_record(self):
        self.write("people.csv", "id,name\n1,Ann\n2,Bob\n3,Cy\n")
        self.assertRun(["--data", "people.csv", "-o", "o/{id}", "-j", "2"], stdin=b"Hi <<name>>!")
        self.assertEqual([self.read(f"o/{i}") for i in "123"], [b"Hi Ann!", b"Hi Bob!", b"Hi Cy!"])

    def test_interrupted_batch_stops_its_workers_and_leaves_nothing_half_written(self):
        # The worker that writes record 2 waits at a named pipe that no one reads.
        self.write("letter.txt", "Hi <<name>>")
        self.write("people.csv", "id,name\n1,Ann\n2,Bob\n3,Cy\n4,Di\n")
        os.makedirs(self.path("out"))
        os.mkfifo(self.path("out", "2"))
        proc = subprocess.Popen([TOOL, "letter.txt", "--data", "people.csv", "-o", "out/{id}", "-j", "2"],
                                stderr=subprocess.PIPE, cwd=self.dir, env=ENV)
        wait_for_handler(proc.pid, signal.SIGINT)
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 128 + signal.SIGINT)
        self.assertEqual(err.decode(), error_line("stopped by Interrupt"))
        done = self.files("out")
        self.assertNotIn("4", done)
        self.assertTrue(set(done) <= {"1", "2", "3"}, done)
        for name in set(done) - {"2"}:
            self.assertIn(self.read(os.path.join("out", name)), (b"Hi Ann", b"Hi Cy"))

    @unittest.skipUnless(EXAMPLES, "QX_EXAMPLES not set")
    def test_shipped_examples(self):
        ex = lambda n: os.path.join(EXAMPLES, n)
        status, out, err = run(ex("letter.txt"), "--vars", ex("letter.vars"), "--missing=error")
        self.assertEqual((status, err), (0, ""))
        self.assertIn(b"Dear Ann,", out)
        self.assertRun([ex("letter.txt"), "--vars", ex("letter.vars"), "--data", ex("recipients.csv"),
                        "-o", "letters/{id}.txt", "--missing=error", "-j", "2"])
        self.assertEqual(len(self.files("letters")), 4)
        self.assertIn(b"Flat 2\n41 Mill Street", self.read("letters/raj-patel.txt"))


# Swaps two names back and forth for a while, as someone who can write in the output folder might.
SWAPPER = r"""
import ctypes, sys, time
rename_exchange = 2
libc = ctypes.CDLL(None, use_errno=True)
a, b = sys.argv[1].encode(), sys.argv[2].encode()
stop = time.monotonic() + float(sys.argv[3])
while time.monotonic() < stop:
    libc.renameat2(-100, a, -100, b, rename_exchange)
"""


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (ValueError, OSError, IndexError):
            pass
    return found


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def wait_until(condition, seconds=10):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)
    return True


def open_files(pid):
    found = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            found.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return found


class WritesNowhereElse(ToolCase):
    """Outputs land where they were checked to land, whole, and nothing else is left behind."""

    def test_a_folder_swapped_for_a_link_while_the_batch_runs_leads_nowhere(self):
        outside = self.path("outside")
        os.makedirs(outside)
        os.makedirs(self.path("out", "sub"))
        os.symlink(outside, self.path("out", "link"))
        self.write("t.txt", "<<id>>")
        self.write("d.csv", "id\n" + "".join(f"sub/{i}\n" for i in range(3000)))
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER, self.path("out", "sub"),
                                    self.path("out", "link"), "2.5"])
        try:
            while swapper.poll() is None:
                for jobs in ("1", "3"):
                    status, _, err = run("t.txt", "--data", "d.csv", "-o", "out/{id}", "-j", jobs,
                                         cwd=self.dir)
                    self.assertIn(status, (0, 4, 5), err)
        finally:
            swapper.wait()
        self.assertEqual(os.listdir(outside), [])

    def test_records_naming_the_template_or_the_data_file_are_refused_before_any_merge(self):
        self.write("letter.txt", "<<id>>")
        self.write("people.csv", "id\nfirst\nletter.txt\n")
        self.write("more.csv", "id\nfirst\nmore.csv\n")
        absolute = self.path("letter.txt")
        for args, message in [
            (["letter.txt", "--data", "people.csv", "-o", "{id}"],
             "people.csv:3: letter.txt would overwrite the template letter.txt"),
            ([absolute, "--data", "people.csv", "-o", "./{id}"],
             f"people.csv:3: ./letter.txt would overwrite the template {absolute}"),
            (["letter.txt", "--data", "more.csv", "-o", "{id}"],
             "more.csv:3: more.csv would overwrite the data file more.csv"),
        ]:
            with self.subTest(args=args):
                self.assertRun(args, status=5, stderr=error_line(message))
                self.assertEqual(self.files(), ["letter.txt", "more.csv", "people.csv"])
        self.assertEqual(self.read("letter.txt"), b"<<id>>")

    def test_a_file_where_a_folder_is_needed_is_refused_before_any_merge(self):
        self.write("letter.txt", "<<id>>")
        self.write("out/old/keep", "kept")
        for rows, status, message in [
            ("id\nfirst\na\na/b\n", 5, "people.csv:3: out/a is a file, and line 4 names out/a/b below it"),
            ("id\nfirst\na-b/c\na/b\na\n", 5, "people.csv:5: out/a is a file, and line 4 names out/a/b below it"),
            ("id\nfirst\nold\n", 4, "people.csv:3: out/old is a folder"),
        ]:
            with self.subTest(rows=rows):
                self.write("people.csv", rows)
                self.assertRun(["letter.txt", "--data", "people.csv", "-o", "out/{id}"],
                               status=status, stderr=error_line(message))
                self.assertEqual(self.files("out"), ["old/keep"])

    def test_names_as_long_as_the_folder_takes_can_be_written(self):
        self.write("t.txt", "<<v>>")
        long_name = "n" * 251 + ".txt"
        self.assertRun(["t.txt", "-s", "v=1", "-o", long_name])
        self.write("d.csv", f"id\n{'m' * 255}\n")
        self.assertRun(["t.txt", "-s", "v=2", "--data", "d.csv", "-o", "out/{id}"])
        self.assertEqual(self.read(long_name), b"1")
        self.assertEqual(self.read(os.path.join("out", "m" * 255)), b"2")

    def test_a_dangling_link_gets_its_target_written(self):
        self.write("t.txt", "<<v>>")
        os.makedirs(self.path("sub"))
        os.symlink("sub/real.txt", self.path("link.txt"))
        self.assertRun(["t.txt", "-s", "v=new", "-o", "link.txt"])
        self.assertEqual(os.readlink(self.path("link.txt")), "sub/real.txt")
        self.assertEqual(self.read("sub/real.txt"), b"new")

    @unittest.skipUnless(os.geteuid() == 0, "only root can give a file to another user")
    def test_a_replaced_file_keeps_its_owner_and_group(self):
        self.write("t.txt", "<<v>>")
        out = self.write("out.txt", "old", mode=0o604)
        os.chown(out, 65534, 65534)
        self.assertRun(["t.txt", "-s", "v=new", "-o", "out.txt"])
        after = os.stat(out)
        self.assertEqual((after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)), (65534, 65534, 0o604))
        self.assertEqual(self.read("out.txt"), b"new")

    def test_killed_in_the_middle_of_a_merge_leaves_only_what_was_there(self):
        # Long enough that the kill lands while the output is being written.
        self.write("t.txt", "<<a>>" * 8000000)
        self.write("out.txt", "old")
        folder = os.path.realpath(self.dir)
        proc = subprocess.Popen([TOOL, "t.txt", "-s", "a=v", "-o", "out.txt"], cwd=self.dir, env=ENV)
        writing = lambda: any(f.startswith(folder) and not f.endswith("t.txt") for f in open_files(proc.pid))
        self.assertTrue(wait_until(writing))
        proc.kill()
        proc.wait()
        self.assertEqual(self.files(), ["out.txt", "t.txt"])
        self.assertEqual(self.read("out.txt"), b"old")

    def test_workers_end_when_their_parent_is_killed(self):
        self.write("t.txt", "<<id>>\n" * 100)
        self.write("d.csv", "id\n" + "".join(f"{i}\n" for i in range(100000)))
        proc = subprocess.Popen([TOOL, "t.txt", "--data", "d.csv", "-o", "out/{id}", "-j", "4"],
                                cwd=self.dir, env=ENV)
        self.assertTrue(wait_until(lambda: len(children(proc.pid)) == 4 and os.path.isdir(self.path("out"))
                                   and os.listdir(self.path("out"))))
        workers = children(proc.pid)
        proc.kill()
        proc.wait()
        gone = wait_until(lambda: all(ended(w) for w in workers), seconds=3)
        for worker in workers:
            if not ended(worker):
                os.kill(worker, signal.SIGKILL)
        self.assertTrue(gone)


class Interrupts(ToolCase):
    """Ctrl-C at any moment ends the tool with 130, whatever it is waiting for."""

    def interrupt(self, args, fifo, written, delay):
        proc = subprocess.Popen([TOOL, *args], stderr=subprocess.PIPE, cwd=self.dir, env=ENV)
        writer = None
        try:
            wait_for_handler(proc.pid, signal.SIGINT)
            if written is not None:
                # Opening blocks until the tool opens the other end; then it waits for more.
                writer = os.open(fifo, os.O_WRONLY)
                os.write(writer, written)
            time.sleep(delay)
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=5)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if writer is not None:
                os.close(writer)
        self.assertEqual((proc.returncode, err.decode()), (130, error_line("stopped by Interrupt")))

    def test_while_a_vars_or_data_file_is_opened_or_read(self):
        self.write("t.txt", "<<id>>")
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        for args, written in [
            (["t.txt", "--vars", "fifo"], None),
            (["t.txt", "--vars", "fifo"], b"a=1\n"),
            (["t.txt", "--data", "fifo", "-o", "out/{id}"], None),
            (["t.txt", "--data", "fifo", "-o", "out/{id}"], b"id\n1\n"),
        ]:
            for delay in (0, 0.002, 0.02):
                with self.subTest(args=args, written=written, delay=delay):
                    self.interrupt(args, fifo, written, delay)
        self.assertEqual(self.files(), ["fifo", "t.txt"])


class Limits(ToolCase):
    def test_long_names_and_values_are_shortened_in_messages(self):
        long = "n" * 10000000
        self.write("t.txt", "<<" + long + ">>")
        self.write("d.csv", "id\n/" + long + "\n")
        self.write("long.txt", "<<" + "n" * 250 + ">>")
        cases = [
            (["t.txt", "--missing=error"], 1, 't.txt:1:1: error: field name "' + "n" * 24 +
             '..." is 10000000 bytes long; is an end delimiter missing?'),
            (["long.txt", "--missing=error"], 1, 'long.txt:1:1: no value for field "' + "n" * 200 + '..."'),
            (["t.txt", "--data", "d.csv", "-o", "{id}"], 5,
             "d.csv:2: the value of {id} is an absolute path: /" + "n" * 199 + "..."),
            (["t.txt", "-s", "n" * 100000], 2, '--set: expected NAME=VALUE, not "' + "n" * 200 + '..."'),
        ]
        for number, (args, status, message) in enumerate(cases):
            with self.subTest(case=number):
                done = subprocess.run([TOOL, *args], capture_output=True, cwd=self.dir, env=ENV, timeout=60)
                self.assertEqual(done.returncode, status)
                self.assertLess(len(done.stderr), 1000)
                self.assertEqual(done.stderr.decode(), error_line(message))

    @unittest.skipIf(os.environ.get("QX_SANITIZED"), "the sanitizers reserve more address space than the limit")
    def test_out_of_memory_is_status_6_whatever_ran_out(self):
        # The library holds the long name; the tool's copies of it do not fit beside it.
        self.write("t.txt", b"<<" + b"n" * (30 << 20) + b">>")
        self.write("big.vars", b"a=" + b"v" * (80 << 20) + b"\n")
        self.write("d.csv", "id\n1\n2\n")
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (100 << 20, 100 << 20))
        for args in (["t.txt", "--missing=keep"], ["t.txt", "--vars", "big.vars"],
                     ["t.txt", "--missing=keep", "--data", "d.csv", "-o", "o/{id}", "-j", "2", "-q"]):
            with self.subTest(args=args):
                done = subprocess.run([TOOL, *args], capture_output=True, cwd=self.dir, env=ENV,
                                      preexec_fn=limit, timeout=60)
                self.assertEqual(done.returncode, 6, done.stderr[:300])
                self.assertRegex(done.stderr.decode(), r"^qelsorbx-merge: (d\.csv:\d: )?[Oo]ut of memory\n$")


def read_terminal(master):
    """What the tool left on a pseudo-terminal, which is closed then."""
    screen = b""
    while select.select([master], [], [], 0.5)[0]:
        try:
            piece = os.read(master, 65536)
        except OSError:
            break
        if not piece:
            break
        screen += piece
    os.close(master)
    return screen.decode("utf-8", "replace")


def run_on_terminal(args, cwd, stdin=b"", columns=0):
    """Runs the tool with stderr on a pseudo-terminal (of that many columns, or one that does not
    say); returns (status, stdout, terminal text)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen([TOOL, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=slave, cwd=cwd, env=ENV)
    os.close(slave)
    out, _ = proc.communicate(stdin, timeout=120)
    return proc.returncode, out, read_terminal(master)


class ProgressBar(ToolCase):
    BAR = r"\r(\S+) +(\d+)% \[[#.]+\] (\S+ \S+) / (\S+ \S+)(?: rows)?  \S+ \S+  (?:ETA \d+:\d\d|ETA --:--|in \d+:\d\d)\x1b\[K"

    def test_forced_bar_on_a_terminal(self):
        self.write("t.txt", "<<a>>." * 100000)
        status, out, screen = run_on_terminal(["t.txt", "-s", "a=1", "--progress"], self.dir)
        self.assertEqual(status, 0)
        self.assertEqual(out, b"1." * 100000)
        self.assertRegex(screen, r"^(" + self.BAR + r")+\r?\n$")
        self.assertRegex(screen, r"t\.txt +100% \[#+\] 585\.9 KiB / 585\.9 KiB  \S+ \S+  in \d+:\d\d\x1b\[K\r?\n$")

    def test_batch_bar_counts_rows(self):
        self.write("t.txt", "<<id>>")
        self.write("d.csv", "id\n" + "".join(f"{i}\n" for i in range(1, 31)))
        status, _, screen = run_on_terminal(["t.txt", "--data", "d.csv", "-o", "o/{id}", "--progress", "-j", "3"], self.dir)
        self.assertEqual(status, 0)
        self.assertRegex(screen, r"d\.csv +100% \[#+\] 30 / 30 rows  \S+ rows/s  in \d+:\d\d\x1b\[K\r?\n$")

    def test_a_long_name_is_cut_so_that_the_bar_stays_on_one_line(self):
        name = "quarterly-" * 12 + "report.txt"
        self.write(name, "<<a>>." * 100000)
        for columns in (80, 50):
            with self.subTest(columns=columns):
                status, _, screen = run_on_terminal([name, "-s", "a=1", "-o", "out.txt", "--progress"],
                                                    self.dir, columns=columns)
                self.assertEqual(status, 0)
                lines = screen.rstrip("\r\n").split("\r")[1:]
                self.assertTrue(lines)
                for line in lines:
                    self.assertLess(len(line.replace("\x1b[K", "")), columns, line)
                self.assertIn("report.txt 100% [", lines[-1])

    def test_no_bar_when_one_document_goes_to_the_terminal(self):
        self.write("t.txt", "")
        self.write("d.csv", "id\n" + "".join(f"{i}\n" for i in range(300000)))
        master, slave = pty.openpty()
        proc = subprocess.Popen([TOOL, "t.txt", "--data", "d.csv"], stdout=slave, stderr=slave,
                                cwd=self.dir, env=ENV)
        os.close(slave)
        # Held up past the bar's delay, as a slow batch would be.
        time.sleep(0.05)
        proc.send_signal(signal.SIGSTOP)
        time.sleep(0.8)
        proc.send_signal(signal.SIGCONT)
        self.assertEqual(proc.wait(timeout=120), 0)
        self.assertEqual(read_terminal(master), "")

    def test_quiet_when_quick_or_not_a_terminal_or_told(self):
        self.write("t.txt", "<<a>>")
        self.assertEqual(run_on_terminal(["t.txt"], self.dir)[2], "")
        self.assertEqual(run_on_terminal(["t.txt", "--no-progress"], self.dir)[2], "")
        self.assertRun(["t.txt", "-s", "a=x"], stdout="x", stderr="")

    def test_interrupted_bar_ends_its_line_before_the_message(self):
        self.write("t.txt", "<<a>>" * 4000000)
        proc = subprocess.Popen([TOOL, "t.txt", "-s", "a=1", "-o", "out.txt", "--progress"],
                                stderr=subprocess.PIPE, cwd=self.dir, env=ENV)
        first = os.read(proc.stderr.fileno(), 65536)
        proc.send_signal(signal.SIGINT)
        _, rest = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 130)
        self.assertRegex((first + rest).decode(), r"^\rt\.txt .*\x1b\[K\nqelsorbx-merge: stopped by Interrupt\n$")
        self.assertEqual(self.files(), ["t.txt"])

    def test_a_pipe_of_unknown_size_shows_bytes_done_and_the_rate(self):
        status, out, screen = run_on_terminal(["-s", "a=1", "--progress"], self.dir, stdin=b"<<a>>." * 100000)
        self.assertEqual((status, out), (0, b"1." * 100000))
        self.assertRegex(screen, r"^(\rstandard input [\d.]+ \S+  [\d.]+ \S+/s  \d+:\d\d\x1b\[K)*"
                                 r"\rstandard input 585\.9 KiB  [\d.]+ \S+/s  in \d+:\d\d\x1b\[K\r?\n$")

    def test_forced_bar_goes_to_stderr_even_when_it_is_no_terminal(self):
        self.write("t.txt", "<<a>>")
        status, out, err = run("t.txt", "-s", "a=x", "--progress", cwd=self.dir)
        self.assertEqual((status, out), (0, b"x"))
        self.assertRegex(err, r"^\rt\.txt .*\rt\.txt +100% [^\r]*\n$")


class NothingLost(ToolCase):
    """Inputs read to their end, outputs refused before anything is written, workers watched."""
    def test_files_that_say_they_are_empty_are_read_to_their_end(self):
        proc_file = "/proc/self/mountinfo"  # 0 bytes to stat, and longer than one read
        self.write("d.csv", "id\n1\n2\n")
        for args, stdin_from in [([proc_file], None), (["-"], proc_file),
                                 ([proc_file, "--data", "d.csv", "-o", "out/{id}"], None)]:
            with self.subTest(args=args, stdin=stdin_from):
                with open(stdin_from or os.devnull, "rb") as stdin:
                    done = subprocess.run([TOOL, *args], stdin=stdin, capture_output=True, cwd=self.dir,
                                          env=ENV, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                # The tool's own table of mounts: as long as this process's, line for line.
                with open(proc_file, "rb") as f:
                    lines = len(f.read().splitlines())
                merged = [done.stdout] if "--data" not in args else [self.read("out/1"), self.read("out/2")]
                for text in merged:
                    self.assertGreater(len(text), 0)
                    self.assertEqual(len(text.splitlines()), lines)

    def test_a_link_loop_as_output_is_refused_and_stays(self):
        self.write("t.txt", "<<a>>")
        self.write("d.csv", "a\n1\n")
        os.symlink("loop", self.path("loop"))
        os.symlink("b", self.path("a"))
        os.symlink("a", self.path("b"))
        for args in (["t.txt", "-o", "loop"], ["t.txt", "-o", "a"], ["t.txt", "--data", "d.csv", "-o", "loop"]):
            with self.subTest(args=args):
                self.assertRun(args, status=4,
                               stderr=error_line(f"{args[-1]}: cannot create: Too many levels of symbolic links"))
        self.assertEqual([os.readlink(self.path(n)) for n in ("loop", "a", "b")], ["loop", "b", "a"])
        self.assertEqual(self.files(), ["a", "b", "d.csv", "loop", "t.txt"])

    def test_one_output_onto_a_file_the_variables_come_from_is_refused(self):
        self.write("t.txt", "<<a>>")
        self.write("d.csv", "a\n1\n2\n")
        self.write("v.json", '{"a": 1}')
        self.write("v.yaml", "a: 1\n")
        os.symlink("d.csv", self.path("to-data"))
        cases = [
            (["t.txt", "--data", "d.csv", "-o", "d.csv"], "d.csv would overwrite the data file d.csv"),
            (["t.txt", "--data", "d.csv", "-o", "to-data"], "to-data would overwrite the data file d.csv"),
            (["t.txt", "--vars", "v.json", "--data", "d.csv", "-o", "v.json"],
             "v.json would overwrite the data file v.json"),
            (["t.txt", "--vars-yaml", "v.yaml", "-o", "./v.yaml"], "./v.yaml would overwrite the data file v.yaml"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertRun(args, status=5, stderr=error_line(message))
        self.assertEqual((self.read("d.csv"), self.read("v.json"), self.read("v.yaml")),
                         (b"a\n1\n2\n", b'{"a": 1}', b"a: 1\n"))

    def test_a_name_the_system_cannot_hold_is_refused_before_the_first_record(self):
        self.write("t.txt", "<<a>>")
        self.write("d.csv", "a,b\nfirst,x\nsecond," + "n" * 256 + "\n")
        self.assertRun(["t.txt", "--data", "d.csv", "-o", "out/{b}/{a}"], status=5,
                       stderr=error_line("d.csv:3: out/" + "n" * 196 + "...: the name " + "n" * 40 +
                                         "... is longer than the 255 bytes a name may have"))
        self.assertEqual(self.files(), ["d.csv", "t.txt"])
        self.assertFalse(os.path.exists(self.path("out")))

    def test_yaml_aliases_that_expand_without_end_are_refused(self):
        lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
        lines += [f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]" for i in range(1, 10)]
        self.write("laughs.yaml", "\n".join(lines) + "\n")
        self.assertRun(["--vars", "laughs.yaml"], status=5, stdin=b"<<a>>",
                       stderr=error_line("laughs.yaml:1: more than 10000000 values with its aliases expanded"))

    def test_a_piped_field_without_an_end_is_stopped_at_the_bound(self):
        status, out, err = run("-s", "a=1", stdin=b"<<a>> then <<" + b"x" * (65 << 20), cwd=self.dir)
        self.assertEqual((status, err), (3, error_line(
            "standard input:1:12: the field has no end delimiter within 64 MiB, and a piped "
            "template's open field is held in memory")))
        # The same bytes from a file are merged: the library seeks in it instead of holding it.
        self.write("t.txt", b"<<a>> then <<" + b"x" * (65 << 20))
        status, out, err = run("t.txt", "-s", "a=1", cwd=self.dir)
        self.assertEqual((status, err, out[:7]), (0, "", b"1 then "))

    def test_a_killed_worker_stops_the_batch_at_once(self):
        # Records 1 and 2 wait at named pipes that no one reads: only a stop ends their workers.
        self.write("t.txt", "<<id>>")
        self.write("d.csv", "id\n" + "".join(f"{i}\n" for i in range(1, 31)))
        os.makedirs(self.path("out"))
        for name in ("1", "2"):
            os.mkfifo(self.path("out", name))
        proc = subprocess.Popen([TOOL, "t.txt", "--data", "d.csv", "-o", "out/{id}", "-j", "3"],
                                stderr=subprocess.PIPE, cwd=self.dir, env=ENV)
        # The third worker finishes its records and ends; the other two wait.
        self.assertTrue(wait_until(lambda: len([w for w in children(proc.pid) if not ended(w)]) == 2, 60))
        os.kill(children(proc.pid)[0], signal.SIGKILL)
        _, err = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, err.decode()),
                         (7, error_line("a worker process ended by signal Killed, with records left unmerged")))
        third = [str(i) for i in range(3, 31, 3)]
        self.assertEqual(self.files("out"), sorted(["1", "2"] + third))
        self.assertEqual([self.read(os.path.join("out", n)) for n in third], [n.encode() for n in third])


if __name__ == "__main__":
    unittest.main(verbosity=2)

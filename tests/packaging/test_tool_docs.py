"""The manual page and the bash completion of qelsorbx-merge, against the tool's own --help.

KEEPING THEM IN STEP: when an option is added, removed or renamed (tools/merge/Options.cpp), starts
or stops taking a value, or an exit status changes, update together with --help:
  - tools/man/qelsorbx-merge.1: the option's entry under .SH OPTIONS (a .TP, then a line naming
    the option and its short form, followed by \\fIVALUE\\fR when it takes one), or the status
    under .SH EXIT STATUS;
  - tools/completion/qelsorbx-merge.bash: the list offered for '-', and the case on $prev that
    says what follows an option that takes a value (file names, a word of a list, or nothing).
A failure names the options or statuses that differ and where they are missing.

Runs with QX_MERGE naming the built tool; the completion runs under bash.
"""

import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
MAN_PAGE = os.path.join(SOURCE, "tools", "man", "qelsorbx-merge.1")
COMPLETION = os.path.join(SOURCE, "tools", "completion", "qelsorbx-merge.bash")
MERGE = os.environ.get("QX_MERGE", "qelsorbx-merge")

OPTION = re.compile(r"-{1,2}[A-Za-z][A-Za-z0-9-]*")


def help_sections():
    """--help split at its unindented headings ("Options:", "Exit status:"), keyed in lower case."""
    text = subprocess.run([MERGE, "--help"], capture_output=True, text=True, check=True).stdout
    sections, name = {}, ""
    for line in text.splitlines():
        if line and not line[0].isspace() and line.rstrip().endswith(":"):
            name = line.rstrip(":").strip().lower()
        else:
            sections.setdefault(name, []).append(line)
    return sections


def help_options():
    """{option name: takes a value} for every name in the help's options block."""
    options = {}
    for line in help_sections()["options"]:
        # An option's own line starts near the margin; its description may wrap far to the right.
        match = re.match(r"^ {1,4}(-[^\s,=]+(?:,\s?-[^\s,=]+)*)(.*)$", line)
        if not match:
            continue
        rest = match.group(2)
        # The value's name follows after one blank or '='; "Excludes:" and "Needs:" are notes.
        value = re.match(r"^[ =](\S+)", rest)
        takes_value = bool(value) and not value.group(1).endswith(":")
        for name in re.split(r",\s?", match.group(1)):
            options[name] = takes_value
    return options


def help_exit_statuses():
    return {line.split()[0] for line in help_sections()["exit status"]
            if re.match(r"^\s+\S+\s{2,}", line)}


def man_sections():
    sections, name = {}, ""
    with open(MAN_PAGE, encoding="utf-8") as page:
        for line in page.read().splitlines():
            if line.startswith(".SH "):
                name = line[4:].strip().strip('"')
            else:
                sections.setdefault(name, []).append(line)
    return sections


def tagged_lines(lines):
    """The line after each .TP: the tag of one entry."""
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.strip() == ".TP"]


def man_options():
    options = {}
    for tag in tagged_lines(man_sections()["OPTIONS"]):
        rest = re.sub(r"^\.\w+\s*", "", tag.replace("\\-", "-"))
        names = OPTION.findall(rest)
        for name in names:
            rest = rest.replace(name, "", 1)
        takes_value = bool(rest.replace('"', "").replace(",", "").strip())
        for name in names:
            options[name] = takes_value
    return options


def man_exit_statuses():
    return {tag.split()[-1] for tag in tagged_lines(man_sections()["EXIT STATUS"])}


def complete(words, cwd):
    """What the completion offers for the command line `qelsorbx-merge WORDS...`, whose last word
    is the one being completed; bash's own split at '=' is the caller's."""
    script = (f'source {shlex.quote(COMPLETION)}\n'
              'COMP_WORDS=(qelsorbx-merge "$@"); COMP_CWORD=$#\n'
              '_qelsorbx_merge\n'
              'printf "%s\\n" "${COMPREPLY[@]}"\n')
    done = subprocess.run(["bash", "--norc", "-c", script, "bash", *words], cwd=cwd,
                          capture_output=True, text=True, check=True)
    return sorted(line for line in done.stdout.splitlines() if line)


class InStep(unittest.TestCase):
    def assertSameNames(self, what, expected, found, where):
        missing = sorted(set(expected) - set(found))
        extra = sorted(set(found) - set(expected))
        if missing or extra:
            self.fail(f"{what} in --help but not in {where}: {' '.join(missing) or '-'}; "
                      f"in {where} but not in --help: {' '.join(extra) or '-'}")


class ManPageTest(InStep):
    def test_options_match_help(self):
        expected, found = help_options(), man_options()
        self.assertSameNames("options", expected, found, MAN_PAGE)
        for name, takes_value in expected.items():
            with self.subTest(option=name):
                self.assertEqual(found[name], takes_value,
                                 f"{name} {'takes' if takes_value else 'takes no'} value in "
                                 f"--help; its entry in {MAN_PAGE} says otherwise")

    def test_exit_statuses_match_help(self):
        self.assertSameNames("exit statuses", help_exit_statuses(), man_exit_statuses(),
                             MAN_PAGE)

    @unittest.skipUnless(shutil.which("groff"), "groff is not installed")
    def test_renders_without_warnings(self):
        done = subprocess.run(["groff", "-man", "-ww", "-z", "-Tutf8", MAN_PAGE],
                              capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))


class CompletionTest(InStep):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        for name in ["letter.txt", "with blank.csv", "-dash"]:
            open(os.path.join(self.dir, name), "w").close()
        os.mkdir(os.path.join(self.dir, "vars"))

    def test_options_match_help(self):
        self.assertSameNames("options", help_options(), complete(["-"], self.dir), COMPLETION)

    def test_only_a_flag_is_followed_by_options(self):
        # After an option that takes a value, a word starting with '-' is that value ("-o -").
        for name, takes_value in help_options().items():
            if name in ("-h", "--help", "--version"):
                continue
            with self.subTest(option=name):
                offered = complete([name, "--"], self.dir)
                self.assertEqual(bool(offered), not takes_value, offered)

    def test_offers(self):
        files = ["-dash", "letter.txt", "vars", "with blank.csv"]
        cases = [
            (["--v"], ["--vars", "--vars-json", "--vars-yaml", "--version"]),
            (["--no"], ["--no-progress"]),
            ([""], files),                       # the template
            (["--env", "l"], ["letter.txt"]),    # the template after a flag
            (["--vars", ""], files),
            (["--vars", "w"], ["with blank.csv"]),
            (["-o", "out.txt", "--data", "wi"], ["with blank.csv"]),
            (["--output", "="], files),          # --output=
            (["--vars-json", "=", "v"], ["vars"]),
            (["--missing", ""], ["empty", "error", "keep"]),
            (["--missing", "=", "e"], ["empty", "error"]),
            (["--jobs", ""], []),
            (["--start", ""], []),
            (["-s", ""], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(complete(words, self.dir), expected)


if __name__ == "__main__":
    unittest.main()

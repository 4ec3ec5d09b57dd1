"""The examples, run by their paths as a user runs them."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "..", "examples")


def letter(template):
    return subprocess.run(
        [sys.executable, os.path.join(HERE, "..", "examples", "letter.py"), template,
         os.path.join(EXAMPLES, "letter.vars")], capture_output=True, text=True, check=True)


def test_letter_example(tmp_path):
    done = letter(os.path.join(EXAMPLES, "letter.txt"))
    assert "\nDear Ann,\n" in done.stdout and "<<" not in done.stdout
    assert "should reach you by Tuesday, 29 December." in done.stdout
    assert done.stderr == ""

    template = tmp_path / "short.txt"
    template.write_text("Dear <<first_name>> <<title>>,\n")
    done = letter(str(template))
    assert (done.stdout, done.stderr) == ("Dear Ann ,\n", "letter.py: no value for title\n")

"""Installs the package as a user would, into a new virtual environment that sees the system's
packages (pytest, distributed): python3 install.py VENV. Nothing is fetched, and the build runs
in a copy, so the source folder gets no build files."""
import os
import shutil
import subprocess
import sys
import tempfile
import venv

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main(target):
    shutil.rmtree(target, ignore_errors=True)
    venv.create(target, system_site_packages=True, with_pip=True)
    python = os.path.join(target, "Scripts" if os.name == "nt" else "bin", "python")
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "qelsorbx")
        shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("__pycache__", "tests"))
        subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index",
                        "--no-build-isolation", "--no-deps", source], check=True)


if __name__ == "__main__":
    main(sys.argv[1])

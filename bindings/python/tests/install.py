"""Installs the wheel as a user would, into a new virtual environment that sees the system's
packages (pytest, distributed): python3 install.py VENV WHEEL. Nothing is fetched and nothing is
built: pip only unpacks the wheel."""
import os
import shutil
import subprocess
import sys
import venv


def main(target, wheel):
    shutil.rmtree(target, ignore_errors=True)
    venv.create(target, system_site_packages=True, with_pip=True)
    python = os.path.join(target, "Scripts" if os.name == "nt" else "bin", "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps",
                    "--disable-pip-version-check", wheel], check=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

"""The wheel as a user gets it: its zip checked against its RECORD, then installed with pip, with
no index, into a new virtual environment of each Python 3.9 or later on this machine, and used
there with nothing else to find: no QELSORBX_LIBRARY, no LD_LIBRARY_PATH, no system packages.
QX_WHEEL names the wheel. The interpreters are Debian's and, where present, pyenv's; each test's
name says which one it used."""
import base64
import glob
import hashlib
import json
import os
import shutil
import subprocess
import zipfile

import pytest

WHEEL = os.environ.get("QX_WHEEL", "")
pytestmark = pytest.mark.skipif(not os.path.isfile(WHEEL), reason="QX_WHEEL names no wheel")

# Run in the new environment: a merge, one of the same names again (which the helper's walk of
# the mapping, built once for every CPython, sets) and whether it had that walk, then the library
# files mapped into the process.
USE = r"""
import json, qelsorbx
first = qelsorbx.merge("Dear <<name>>, <<x>>!", {"name": "Zoë"}, lookup=lambda name: "ok")
again = qelsorbx.merge("<<name>>", {"name": "Zoé"})
print(first, again, qelsorbx._native.native().set_changed is not None)
with open("/proc/self/maps") as maps:
    print(json.dumps(sorted({line.split(None, 5)[5].strip() for line in maps
                             if "libqelsorbx" in line and len(line.split(None, 5)) == 6})))
"""


def interpreters():
    """Every distinct Python 3.9+ with venv and ensurepip: Debian's, the PATH's, pyenv's."""
    names = [f"python3.{minor}" for minor in range(9, 30)]
    found = ["/usr/bin/python3"] + [shutil.which(name) or "" for name in names]
    found += [f"/usr/bin/{name}" for name in names]
    pyenv = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found += sorted(glob.glob(os.path.join(pyenv, "versions", "*", "bin", "python3")))
    seen, usable = set(), []
    for path in found:
        if not os.path.isfile(path):
            continue
        # A launcher (pyenv's shims) and the interpreter it runs count once.
        probe = subprocess.run(
            [path, "-c", "import os, sys, venv, ensurepip; "
             "print(os.path.realpath(sys.executable), '%d.%d.%d' % sys.version_info[:3])"],
            capture_output=True, text=True)
        if probe.returncode != 0:
            continue
        real, version = probe.stdout.split()
        if real not in seen and tuple(map(int, version.split("."))) >= (3, 9):
            seen.add(real)
            usable.append(pytest.param(path, id=f"{path} {version}"))
    # Debian's own Python, at least, must be there: without one the test would prove nothing.
    return usable or [pytest.param("", id="no Python 3.9+ with venv and ensurepip")]


def clean_environment(**extra):
    """The environment without anything that would point the package at a library."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("QELSORBX_LIBRARY", "QELSORBX_PYTHON_HELPER", "LD_LIBRARY_PATH",
                                   "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")}
    environment.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_CACHE_DIR="1", **extra)
    return environment


def install(python, folder):
    venv = os.path.join(folder, "venv")
    environment = clean_environment()
    subprocess.run([python, "-m", "venv", venv], check=True, env=environment)
    subprocess.run([os.path.join(venv, "bin", "python"), "-m", "pip", "install", "--quiet",
                    "--no-index", WHEEL], check=True, env=environment)
    return venv


def use(venv, cwd, **extra):
    done = subprocess.run([os.path.join(venv, "bin", "python"), "-c", USE], cwd=cwd,
                          capture_output=True, text=True, env=clean_environment(**extra))
    assert done.returncode == 0, done.stderr
    merged, mapped = done.stdout.splitlines()
    return merged, json.loads(mapped)


def test_the_zip_matches_its_record():
    with zipfile.ZipFile(WHEEL) as wheel:
        names = wheel.namelist()
        info = next(name.split("/")[0] for name in names if name.endswith(".dist-info/RECORD"))
        listed = {}
        for line in wheel.read(f"{info}/RECORD").decode().splitlines():
            name, digest, size = line.rsplit(",", 2)
            listed[name] = (digest, size)
        assert sorted(listed) == sorted(names)
        for name in names:
            if name == f"{info}/RECORD":
                assert listed[name] == ("", "")
                continue
            data = wheel.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            assert listed[name] == (f"sha256={expected}", str(len(data))), name
        for library in ("qelsorbx/libqelsorbx.so.0", "qelsorbx/libqelsorbx_python.so"):
            assert wheel.getinfo(library).external_attr >> 16 == 0o100755
        tag = os.path.basename(WHEEL)[:-len(".whl")].split("-", 2)[2]
        assert f"Tag: {tag}\n" in wheel.read(f"{info}/WHEEL").decode()


@pytest.mark.parametrize("python", interpreters())
def test_installs_alone_and_merges(python, tmp_path):
    assert python, "no Python 3.9 or later with venv and ensurepip found (python3-venv)"
    venv = install(python, str(tmp_path))
    merged, mapped = use(venv, str(tmp_path))
    assert merged == "Dear Zoë, ok! Zoé True"
    # The library and the helper that merged are the wheel's copies inside the environment,
    # whatever the system has.
    site = os.path.realpath(venv)
    assert sorted(os.path.basename(path) for path in mapped) == ["libqelsorbx.so.0",
                                                                 "libqelsorbx_python.so"], mapped
    assert all(os.path.realpath(path).startswith(site + os.sep) for path in mapped), mapped
    print(f"{python}: merged with {mapped}")

    # QELSORBX_LIBRARY still overrides the package's own copy.
    other = tmp_path / "elsewhere" / "libqelsorbx.so.0"
    other.parent.mkdir()
    shutil.copy(os.path.join(glob.glob(os.path.join(venv, "lib", "python3*", "site-packages",
                                                    "qelsorbx"))[0], "libqelsorbx.so.0"), other)
    merged, mapped = use(venv, str(tmp_path), QELSORBX_LIBRARY=str(other))
    assert merged == "Dear Zoë, ok! Zoé True" and str(other) in mapped

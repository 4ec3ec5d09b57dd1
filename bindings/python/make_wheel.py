"""Packs the qelsorbx package and the shared libraries it loads into a wheel:

    python3 make_wheel.py --library libqelsorbx.so.0 [--helper FILE] --platform linux_x86_64 \
        --version 0.1.0 --out DIR

A wheel is a zip of the package's files and a *.dist-info folder (METADATA, WHEEL, RECORD), so it
is written here directly: no setuptools, no `wheel` package, no index. The libraries go into the
package's folder, where the loader looks before the system's paths; the main library under its
run-time name (libqelsorbx.so.0), a helper under its own file name. The zip is the same byte for
byte for the same inputs (entries sorted, fixed dates), and appears whole or not at all. Prints
the wheel's path. Needs Python 3.11 or later (tomllib); the wheel itself installs on any Python 3
that pyproject.toml admits."""
import argparse
import base64
import hashlib
import os
import sys
import tempfile
import time
import tomllib
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = "qelsorbx"
LIBRARY_NAME = "libqelsorbx.so.0"
# Files of the package folder that belong in the wheel; build leftovers and sources do not.
PACKAGE_SUFFIXES = (".py", ".pyi", "py.typed")
# Zip dates cannot be before 1980; SOURCE_DATE_EPOCH, when set, gives reproducible builds theirs.
EPOCH = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)


def metadata(project, readme):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}"]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Classifier: {item}" for item in project.get("classifiers", [])]
    lines += [f"Requires-Dist: {item}" for item in project.get("dependencies", [])]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {item}; extra == "{extra}"' for item in requirements]
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme


def contents(library, helper, license_file, project, platform):
    """(name in the wheel, bytes, executable) for every file but RECORD."""
    files = []
    folder = os.path.join(HERE, PACKAGE)
    for name in sorted(os.listdir(folder)):
        if name.endswith(PACKAGE_SUFFIXES) and os.path.isfile(os.path.join(folder, name)):
            with open(os.path.join(folder, name), "rb") as file:
                files.append((f"{PACKAGE}/{name}", file.read(), False))
    libraries = [(LIBRARY_NAME, library)] + ([(os.path.basename(helper), helper)] if helper else [])
    for name, path in libraries:
        with open(path, "rb") as file:
            files.append((f"{PACKAGE}/{name}", file.read(), True))
    info = f"{project['name']}-{project['version']}.dist-info"
    with open(os.path.join(HERE, project.get("readme", "README.md")), encoding="utf-8") as file:
        readme = file.read()
    files.append((f"{info}/METADATA", metadata(project, readme).encode(), False))
    wheel = ("Wheel-Version: 1.0\nGenerator: qelsorbx make_wheel.py\nRoot-Is-Purelib: false\n"
             f"Tag: py3-none-{platform}\n")
    files.append((f"{info}/WHEEL", wheel.encode(), False))
    if license_file:
        with open(license_file, "rb") as file:
            files.append((f"{info}/LICENSE", file.read(), False))
    return info, files


def record(info, files):
    lines = []
    for name, data, _ in files:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        lines.append(f"{name},sha256={digest},{len(data)}")
    lines.append(f"{info}/RECORD,,")
    return "\n".join(lines).encode() + b"\n"


def write_zip(path, files):
    """Writes the zip under a temporary name in the target folder, then renames it into place."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".wheel-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as raw, zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data, executable in files:
                entry = zipfile.ZipInfo(name, date_time=time.gmtime(EPOCH)[:6])
                entry.compress_type = zipfile.ZIP_DEFLATED
                entry.external_attr = (0o100755 if executable else 0o100644) << 16
                archive.writestr(entry, data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True, help="the built libqelsorbx shared library")
    parser.add_argument("--helper", help="another shared library the package loads, if any")
    parser.add_argument("--platform", required=True, help="the wheel's platform tag, e.g. linux_x86_64")
    parser.add_argument("--version", help="the library's version, which pyproject.toml must match")
    parser.add_argument("--license", help="the licence file to ship in the wheel's dist-info")
    parser.add_argument("--out", required=True, help="the folder the wheel is written to")
    arguments = parser.parse_args(argv)
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as file:
        project = tomllib.load(file)["project"]
    if arguments.version and arguments.version != project["version"]:
        sys.exit(f"make_wheel.py: pyproject.toml has version {project['version']}, "
                 f"the library {arguments.version}")
    info, files = contents(arguments.library, arguments.helper, arguments.license, project,
                           arguments.platform)
    files.append((f"{info}/RECORD", record(info, files), False))
    os.makedirs(arguments.out, exist_ok=True)
    path = os.path.join(arguments.out,
                        f"{project['name']}-{project['version']}-py3-none-{arguments.platform}.whl")
    write_zip(path, files)
    print(path)


if __name__ == "__main__":
    main()

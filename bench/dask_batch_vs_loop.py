#!/usr/bin/env python3
"""The Dask batch example against the plain Python loop a user would write instead, on the same
records into the same folder:

    python3 bench/dask_batch_vs_loop.py [--records N] [--folders K] [--workers 1,4] [--repeat R]
        [--folder DIR] [--script PATH ...]

The records are generated (one CSV file, one file each, all in one folder or spread over K
folders, where processes writing side by side wait less for each other), the template is
examples/letter.txt and the shared values examples/letter.vars. Each run is a new process, timed
from its start to its end with the cluster's start and stop included; the runs take turns, the
output folder is emptied between them, and each figure is the median of its runs. The loop reads
the CSV file, merges each record with qelsorbx.merge and writes the file with open() and write().
With one folder, bare writes from 4 processes (no CSV, no merge) show the folder's own limit.
--script adds another version of the example to the runs (to compare before and after a change).
Needs a Python whose qelsorbx package loads (QELSORBX_LIBRARY, or the wheel installed) and
distributed."""
import argparse
import csv
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(ROOT, "bindings", "python", "examples", "dask_batch.py")
TEMPLATE = os.path.join(ROOT, "examples", "letter.txt")
SHARED = os.path.join(ROOT, "examples", "letter.vars")

LOOP = r"""
import csv, os, sys, qelsorbx
template_file, data, shared_file, folder = sys.argv[1:]
with open(template_file, "rb") as file:
    template = file.read()
shared = {}
with open(shared_file) as file:
    for line in file:
        if line.strip() and not line.lstrip().startswith("#"):
            name, value = line.split("=", 1)
            shared[name.strip()] = value.strip().strip('"')
made = set()
with open(data, newline="", encoding="utf-8") as file:
    rows = csv.reader(file)
    header = next(rows)
    for row in rows:
        text = qelsorbx.merge(template, {**shared, **dict(zip(header, row))})
        path = os.path.join(folder, row[0] + ".txt")
        if os.path.dirname(path) not in made:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            made.add(os.path.dirname(path))
        with open(path, "wb") as out:
            out.write(text)
"""

# The folder's own limit: the same number of files of about a letter's size, made nameless and
# linked in by 4 processes, with nothing merged.
FLOOR = r"""
import os, sys
from multiprocessing import Pool

def make(args):
    folder, first, count = args
    data = b"x" * 450
    for n in range(first, first + count):
        fd = os.open(folder, os.O_TMPFILE | os.O_WRONLY, 0o666)
        os.write(fd, data)
        os.link(f"/proc/self/fd/{fd}", os.path.join(folder, f"r{n:07d}.txt"), src_dir_fd=fd)
        os.close(fd)

if __name__ == "__main__":
    folder, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder)
    with Pool(4) as pool:
        pool.map(make, [(folder, k * (count // 4), count // 4 + (count % 4 if k == 3 else 0))
                        for k in range(4)])
"""


def write_records(path, count, folders):
    with open(path, "w", newline="", encoding="utf-8") as file:
        out = csv.writer(file)
        out.writerow(["id", "first_name", "last_name", "street", "city", "order",
                      "date_ordered", "delivery"])
        for n in range(count):
            name = f"{n % folders}/r{n:07d}" if folders > 1 else f"r{n:07d}"
            out.writerow([name, f"Name{n}", f"Family {n % 997}", f"{n % 300} Elm Road",
                          f"Leeds LS{n % 30} 2AA", str(10000 + n), "15 December 2026",
                          "Tuesday, 29 December"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--records", type=int, default=100_000)
    parser.add_argument("--folders", type=int, default=1, help="output folders (default 1)")
    parser.add_argument("--workers", default="1,4", help="worker counts to run the example with")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--folder", help="where the records and the output go (default: a new "
                        "temporary folder)")
    parser.add_argument("--script", action="append", default=[], help="another dask_batch.py")
    arguments = parser.parse_args()

    base = tempfile.mkdtemp(prefix="qx-batch-bench-", dir=arguments.folder)
    try:
        data = os.path.join(base, "records.csv")
        write_records(data, arguments.records, arguments.folders)
        out = os.path.join(base, "out")
        runs = {"plain loop, 1 process": [sys.executable, "-c", LOOP, TEMPLATE, data, SHARED, out]}
        if arguments.folders == 1:
            runs["bare nameless writes, 4 processes"] = [sys.executable, "-c", FLOOR, out,
                                                         str(arguments.records)]
        for script in [EXAMPLE] + arguments.script:
            label = "dask_batch.py" if script == EXAMPLE else script
            # Versions from before --vars merge the letters without the sender's lines.
            with open(script, encoding="utf-8") as file:
                shared = ["--vars", SHARED] if '"--vars"' in file.read() else []
            for workers in arguments.workers.split(","):
                runs[f"{label}, {workers} workers"] = [
                    sys.executable, script, TEMPLATE, data, os.path.join(out, "{id}.txt"),
                    "--workers", workers] + shared
        times = {label: [] for label in runs}
        for _ in range(arguments.repeat):
            for label, command in runs.items():
                shutil.rmtree(out, ignore_errors=True)
                started = time.perf_counter()
                done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                      text=True)
                elapsed = time.perf_counter() - started
                if done.returncode != 0:
                    sys.exit(f"{label} failed ({done.returncode}): {done.stderr}")
                written = sum(len(names) for _, _, names in os.walk(out))
                if written != arguments.records:
                    sys.exit(f"{label} wrote {written} files of {arguments.records}")
                times[label].append(elapsed)
        loop = statistics.median(times["plain loop, 1 process"])
        print(f"{arguments.records} records in {arguments.folders} folder(s), median of "
              f"{arguments.repeat} runs, "
              f"{len(os.sched_getaffinity(0))} CPUs")
        print(f"{'run':<48} {'seconds':>8} {'records/s':>10} {'vs loop':>8}")
        for label, seconds in times.items():
            median = statistics.median(seconds)
            print(f"{label:<48} {median:8.2f} {arguments.records / median:10.0f} "
                  f"{loop / median:7.2f}x")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()

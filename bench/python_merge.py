#!/usr/bin/env python3
"""The Python package's speed: small merges against the pure-Python peers, the same while
another thread runs Python, progress on a large file, and how long a large merge_file keeps
other threads waiting.

    LC_ALL=C QELSORBX_LIBRARY=build/release/src/libqelsorbx.so.0 \\
    QELSORBX_PYTHON_HELPER=build/release/bindings/python/helper/libqelsorbx_python.so \\
    PYTHONPATH=bindings/python python3 bench/python_merge.py [--quick]

Rates are calls a second, the best of a few rounds; each line runs its rivals side by side.
With ``--calls N LINE`` it makes only N calls of that line (after 20 more), for callgrind: the
instructions a call are (Ir at 1000 - Ir at 500) / 500, with the same environment as above:

    for n in 500 1000; do valgrind --tool=callgrind --callgrind-out-file=/dev/shm/cg.$n \
        /usr/bin/python3 bench/python_merge.py --calls $n "merge(letter, vars), 20 of 1000 change"
    done; grep -h totals: /dev/shm/cg.500 /dev/shm/cg.1000
"""
import itertools
import os
import random
import re
import string
import sys
import tempfile
import threading
import time

import qelsorbx

try:
    import jinja2
except ImportError:  # Debian's python3-jinja2 (scripts/packages/bench.list)
    jinja2 = None

QUICK = "--quick" in sys.argv
ROUNDS = 3 if QUICK else 5
SECONDS = 0.1 if QUICK else 0.3

# A 2 KiB letter with 20 fields.
NAMES = [f"field{n}" for n in range(20)]
LETTER = "".join(f"Paragraph {n}: " + "x" * 90 + f" <<{name}>>.\n" for n, name in enumerate(NAMES))
TEMPLATE = string.Template(LETTER.replace("<<", "${").replace(">>", "}"))
PATTERN = re.compile(r"<<([^<>]*)>>")
JINJA = jinja2.Template(LETTER.replace("<<", "{{ ").replace(">>", " }}")) if jinja2 else None


def rate(call):
    """Calls a second, the best of ROUNDS rounds of about SECONDS each."""
    best = 0.0
    for _ in range(ROUNDS):
        count, began = 0, time.perf_counter()
        while True:
            for _ in range(50):
                call()
            count += 50
            spent = time.perf_counter() - began
            if spent >= SECONDS:
                break
        best = max(best, count / spent)
    return best


def changing(count, changes):
    """A call that merges with ``count`` variables of which ``changes`` differ from one call to
    the next: the mappings are made beforehand, as the peers' one is."""
    base = {f"field{n}": f"value {n}" for n in range(count)}
    mappings = []
    for turn in range(2):
        variables = dict(base)
        for n in range(changes):
            variables[f"field{n * (count // changes)}"] = f"value {n} at {turn}"
        mappings.append(variables)
    turns = itertools.cycle(mappings)
    return lambda: qelsorbx.merge(LETTER, next(turns))


def random_inputs(count):
    """``count`` names of 3 to 30 characters drawn at random, values of 0 to 60, and a letter of
    20 of them with lines of other lengths: a random number generator, the values, the letter."""
    rng = random.Random(5)
    alphabet = "abcdefghijklmnopqrstuvwxyz_0123456789"
    names = sorted({"".join(rng.choice(alphabet) for _ in range(rng.randint(3, 30)))
                    for _ in range(count)})
    rng.shuffle(names)
    base = {name: "v" * rng.randint(0, 60) for name in names}
    letter = "".join(f"line {n} " + "y" * rng.randint(20, 150) + f" <<{name}>>\n"
                     for n, name in enumerate(rng.sample(names, 20)))
    return rng, base, letter


def random_changing(count, changes):
    """Like changing, on random_inputs(count)."""
    rng, base, letter = random_inputs(count)
    names = list(base)
    mappings = []
    for turn in range(2):
        variables = dict(base)
        for name in rng.sample(names, changes):
            variables[name] = f"{turn} " + "z" * rng.randint(0, 40)
        mappings.append(variables)
    turns = itertools.cycle(mappings)
    return lambda: qelsorbx.merge(letter, next(turns))


def small_merges():
    values = {name: f"value of {name}" for name in NAMES}
    qelsorbx.clear_vars()
    for name, value in values.items():
        qelsorbx.set_var(name, value)
    rivals = {
        "string.Template.safe_substitute": lambda: TEMPLATE.safe_substitute(values),
        "re.sub with a dict": lambda: PATTERN.sub(lambda m: values.get(m.group(1), ""), LETTER),
        "merge(letter), table kept": lambda: qelsorbx.merge(LETTER),
        "merge(letter, vars), 20 of 20 change": changing(20, 20),
        "merge(letter, vars), 20 of 1000 change": changing(1000, 20),
        "merge(letter, vars), 1 of 1000 change": changing(1000, 1),
        "random names, vars, 10 of 300 change": random_changing(300, 10),
        "random names, vars, 50 of 3000 change": random_changing(3000, 50),
        "random names, vars, 1 of 3000 change": random_changing(3000, 1),
    }
    if JINJA is not None:
        rivals["jinja2 render"] = lambda: JINJA.render(values)
    return rivals


def spinning():
    """Starts a thread that runs Python until the returned function is called."""
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            sum(range(100))
    thread = threading.Thread(target=spin, daemon=True)
    thread.start()

    def done():
        stop.set()
        thread.join()
    return done


def callback_heavy():
    names = [f"f{n}" for n in range(200)]
    text = "".join(f"<<{name}>>," for name in names)
    return {
        "merge with a lookup per field (200 fields)":
            lambda: qelsorbx.merge(text, lookup=str.upper),
        "merge with progress (200 fields)": lambda: qelsorbx.merge(text, progress=lambda p: None),
    }


def report_rates(title, rivals, contended):
    print(f"\n{title}: calls/s alone, with another thread running Python, kept")
    for name, call in rivals.items():
        alone = rate(call)
        stop = spinning() if contended else None
        busy = rate(call)
        stop()
        print(f"  {name:42s} {alone:10,.0f} {busy:10,.0f} {busy / alone:6.0%}")


def large_file(folder, megabytes):
    """A template of about ``megabytes`` MiB with a field every 14 bytes."""
    path = os.path.join(folder, "large.txt")
    line = "".join(f"a<<v{n % 7}>>bcd" for n in range(64)) + "\n"
    with open(path, "w") as file:
        file.write(line * (megabytes * 1024 * 1024 // len(line)))
    return path


def files(megabytes):
    variables = {f"v{n}": "" for n in range(7)}
    with tempfile.TemporaryDirectory() as folder:
        source, target = large_file(folder, megabytes), os.path.join(folder, "out.txt")
        percents = []

        # Rounds with and without progress take turns, so that the machine's load falls on both.
        plain, reported = float("inf"), float("inf")
        for _ in range(ROUNDS):
            for progress in (None, percents.append):
                began = time.perf_counter()
                qelsorbx.merge_file(source, target, variables, progress=progress)
                spent = time.perf_counter() - began
                if progress is None:
                    plain = min(plain, spent)
                else:
                    reported = min(reported, spent)
        print(f"\nmerge_file of {megabytes} MiB: {plain:.3f} s, with progress {reported:.3f} s "
              f"({reported / plain - 1:+.1%}); a merge heard {len(percents) // ROUNDS} percents")

        # The longest time another thread waits for the GIL while the file merges.
        for name, merge in (("merge_file", lambda: qelsorbx.merge_file(source, target, variables)),
                            ("merge_stream", lambda: streamed(source, target, variables))):
            print(f"  the longest pause of another thread during {name}: "
                  f"{longest_pause(merge) * 1000:.2f} ms")
        print(f"  (the switch interval is {sys.getswitchinterval() * 1000:.0f} ms)")


def streamed(source, target, variables):
    with open(source, "rb") as reading, open(target, "wb") as writing:
        qelsorbx.merge_stream(reading, writing, variables)


def longest_pause(work):
    """The longest time a thread that runs Python waits while ``work`` runs on another."""
    gaps, stop = [], threading.Event()

    def watch():
        last = time.perf_counter()
        longest = 0.0
        while not stop.is_set():
            now = time.perf_counter()
            longest = max(longest, now - last)
            last = now
        gaps.append(longest)
    watcher = threading.Thread(target=watch)
    watcher.start()
    time.sleep(0.05)
    work()
    stop.set()
    watcher.join()
    return gaps[0]


def calls(count, line):
    """``count`` calls of the line ``line`` of small_merges, after 20 more; the line "random
    names, table kept, N" merges the letter of random_inputs(N) with its values set once."""
    if line.startswith("random names, table kept, "):
        _, base, letter = random_inputs(int(line.rsplit(" ", 1)[1]))
        qelsorbx.merge("", base)
        call = lambda: qelsorbx.merge(letter)
    else:
        call = small_merges()[line]
    for _ in range(20 + count):
        call()


def main():
    if "--calls" in sys.argv:
        at = sys.argv.index("--calls")
        calls(int(sys.argv[at + 1]), sys.argv[at + 2])
        return
    print(f"Python {sys.version.split()[0]}, qelsorbx package {qelsorbx.__file__}")
    report_rates("A 2 KiB letter with 20 fields", small_merges(), True)
    report_rates("Callbacks", callback_heavy(), True)
    files(8 if QUICK else 64)


if __name__ == "__main__":
    main()

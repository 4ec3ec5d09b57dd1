#!/usr/bin/env python3
"""Merges a template with the variables of a NAME=VALUE file and prints the result.

    python3 bindings/python/examples/letter.py examples/letter.txt examples/letter.vars

Fields the file does not name are left empty and listed on standard error.
"""
import sys

import qelsorbx


def read_vars(path):
    """NAME = VALUE lines; blank lines and '#' comments are skipped, double quotes dropped."""
    variables = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, value = line.partition("=")
                value = value.strip()
                if len(value) >= 2 and value[0] == value[-1] == '"':
                    value = value[1:-1]
                variables[name.strip()] = value
    return variables


def main(template_path, vars_path):
    missing = []

    def lookup(name):
        missing.append(name)
        return ""

    with open(template_path, encoding="utf-8") as template:
        try:
            letter = qelsorbx.merge(template.read(), read_vars(vars_path), lookup=lookup)
        except qelsorbx.MergeError as error:
            sys.exit(f"letter.py: {error} (status {error.status})")
    sys.stdout.write(letter)
    for name in dict.fromkeys(missing):
        print(f"letter.py: no value for {name}", file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    main(sys.argv[1], sys.argv[2])

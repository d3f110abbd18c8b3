#!/usr/bin/python3
"""The README's dependency table, made from scripts/packages.txt.

    scripts/dependency_table.py            prints the table
    scripts/dependency_table.py --check    fails unless README.md holds it
"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Marks the packages of `make kit`'s own set.
KIT_TAG = "[kit]"


def rows(path=os.path.join(ROOT, "scripts", "packages.txt")):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            packages, bar, why = line.partition("|")
            packages = packages.split()
            kit = packages[:1] == [KIT_TAG]
            if kit:
                packages = packages[1:]
            if not bar or not packages or not why.strip():
                raise SystemExit(f"{path}: not '[{KIT_TAG}] packages | why': {line!r}")
            yield packages, kit, why.strip()


def table():
    lines = ["| Package(s) | `make kit` | Why |", "|---|---|---|"]
    lines += [f"| {', '.join(packages)} | {'yes' if kit else ''} | {why} |" for packages, kit, why in rows()]
    return "\n".join(lines) + "\n"


def main():
    expected = table()
    if sys.argv[1:] == ["--check"]:
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        if expected not in readme:
            print("README.md: the dependency table differs from scripts/packages.txt; it should read:\n",
                  file=sys.stderr)
            print(expected, file=sys.stderr)
            return 1
        return 0
    sys.stdout.write(expected)
    return 0


if __name__ == "__main__":
    sys.exit(main())

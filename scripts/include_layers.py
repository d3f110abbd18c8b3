#!/usr/bin/python3
"""Checks that every quoted #include crosses only the edges that the layer
table of docs/conventions.md allows.

    scripts/include_layers.py            prints each part and what it includes
    scripts/include_layers.py --check    fails on an include the table forbids,
                                         one that names no file from the root,
                                         and a source file outside every part

A part is a folder; a file belongs to the longest part its path starts with.
Includes within a part are always allowed; the table lists, for each part,
the other parts it may include directly.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONVENTIONS = os.path.join(ROOT, "docs", "conventions.md")
SOURCE_FOLDERS = ["app", "bench", "demo", "fuzz", "payload", "pe", "platform", "resources", "tests", "tools"]
SOURCE = re.compile(r"\.(h|cpp|rc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_table(path=CONVENTIONS):
    """{part: set of parts it may include}, from the table under "## Layers"."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text.partition("\n## Layers\n")[2].partition("\n## ")[0]
    table = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or not cells[0].startswith("`"):
            continue
        part = cells[0].strip("`")
        table[part] = set(re.findall(r"`([^`]+)`", cells[1]))
    if not table:
        raise SystemExit(f"{path}: no layer table under '## Layers'")
    for part, allowed in table.items():
        for other in allowed - set(table):
            raise SystemExit(f"{path}: {part} may include {other}, which is no part of the table")
    return table


def part_of(path, parts):
    best = None
    for part in parts:
        if (path == part or path.startswith(part + "/")) and (best is None or len(part) > len(best)):
            best = part
    return best


def sources():
    for folder in SOURCE_FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, folder)):
            dirnames[:] = sorted(d for d in dirnames if d != "corpus")
            for name in sorted(filenames):
                if SOURCE.search(name):
                    yield os.path.relpath(os.path.join(dirpath, name), ROOT)


def includes(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def problems(table):
    for path in sources():
        part = part_of(path, table)
        if part is None:
            yield f"{path}: in no part of the layer table"
            continue
        for number, name in includes(path):
            # Resources name files beside them; everything else names them
            # from the root.
            target = os.path.normpath(os.path.join(os.path.dirname(path), name)) if path.endswith(".rc") else name
            # A header the build configures from NAME.in.
            configured = path.endswith(".rc") and os.path.isfile(os.path.join(ROOT, target + ".in"))
            if not os.path.isfile(os.path.join(ROOT, target)) and not configured:
                yield f"{path}:{number}: #include \"{name}\" names no file from the root"
                continue
            other = part_of(target, table)
            if other != part and other not in table[part]:
                yield f"{path}:{number}: {part} may not include {other} (\"{name}\")"


def main():
    table = layer_table()
    if sys.argv[1:] == ["--check"]:
        found = list(problems(table))
        for problem in found:
            print(problem, file=sys.stderr)
        if found:
            print(f"{len(found)} include(s) break the layer table of docs/conventions.md", file=sys.stderr)
            return 1
        return 0
    for part in sorted(table):
        print(f"{part}: {', '.join(sorted(table[part])) or '-'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

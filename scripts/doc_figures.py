#!/usr/bin/python3
"""The figures in the docs that the build can check, checked against it.

    scripts/doc_figures.py --check presets   the README's list of presets is
                                             CMakePresets.json's
    scripts/doc_figures.py --check built     also, after `make native win32`:
                                             the template's size (docs/updater.md),
                                             the demo stamp's summary, the demo
                                             payload's size (README.md, Messages.h)
                                             and paypack's synopsis (README.md)

Figures measured by hand (times, speed ratios) carry the date and commit of
their measurement instead; nothing here can redo those.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(ROOT, "build", "native", "bin")
WIN32 = os.path.join(ROOT, "build", "win32", "bin")


def read(*path):
    with open(os.path.join(ROOT, *path), encoding="utf-8") as f:
        return f.read()


def presets():
    """The README names every visible configure preset, and no other."""
    listed_in = read("README.md").partition("each in `build/<preset>`:")[2].partition("The Makefile")[0]
    listed = set(re.findall(r"`([a-z0-9-]+)`", listed_in))
    known = {p["name"] for p in json.loads(read("CMakePresets.json"))["configurePresets"] if not p.get("hidden")}
    problems = [f"README.md: the preset list lacks `{name}`" for name in sorted(known - listed)]
    problems += [f"README.md: the preset list names `{name}`, which CMakePresets.json lacks"
                 for name in sorted(listed - known)]
    return problems


def summary(text):
    """'6325248 → 4028759 bytes (63.69%)' from a paypack summary line."""
    match = re.search(r"(\d+) → (\d+) bytes \((\d+\.\d\d)%\)", text)
    if not match:
        raise SystemExit(f"no size summary in {text!r}")
    return match.group(0)


def doc_line(text, start, where):
    """The line of a docs text block that starts with start (after its indent)."""
    for line in text.splitlines():
        if line.strip().startswith(start):
            return line
    raise SystemExit(f"{where}: no line starting {start!r}")


def paypack(*args):
    result = subprocess.run([os.path.join(NATIVE, "paypack"), *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"paypack {' '.join(args)}: {result.stderr.strip()}")
    return result.stderr


def synopsis(readme):
    """The README's synopsis of paypack is its --help's, word for word."""
    usage = subprocess.run([os.path.join(NATIVE, "paypack"), "--help"], capture_output=True, text=True,
                           check=True).stdout
    helped = []
    for line in usage.splitlines():
        words = line.split()
        if words[:1] == ["Usage:"]:
            words = words[1:]
        if words[:1] == ["paypack"] and words[1:2] != ["--help"]:
            helped.append(" ".join(words))
    block = readme.partition("\n## `paypack`\n")[2].partition("\nIt behaves as")[0]
    shown = [" ".join(line.split()) for line in block.splitlines() if line.startswith("    paypack ")]
    if helped != shown:
        return ["README.md: the synopsis of paypack should read, as --help has it:\n    " + "\n    ".join(helped)]
    return []


def built():
    problems = []
    readme = read("README.md")
    problems += synopsis(readme)

    template = os.path.join(WIN32, "SETUP-template.EXE")
    size = os.path.getsize(template)
    match = re.search(r"Without its payload it is about \d+ KB \(([\d,]+) bytes", read("docs", "updater.md"))
    if not match or int(match.group(1).replace(",", "")) != size:
        problems.append(f"docs/updater.md: the template's size should read {size:,} bytes "
                        f"(it reads {match.group(1) if match else 'nothing'})")

    with tempfile.TemporaryDirectory() as scratch:
        # The demo stamp, as the win32 build makes it.
        stamped = summary(paypack("stamp", template, os.path.join(WIN32, "Korrim-1.1.EXE"),
                                  "-o", os.path.join(scratch, "SETUP.EXE")))
        line = doc_line(readme, ".../Korrim-1.1.EXE:", "README.md")
        if summary(line) != stamped:
            problems.append(f"README.md: the demo stamp's summary should read {stamped}: {line.strip()!r}")

        # The demo payload, as scripts/demo-payload.sh makes it.
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_corpora.py"), scratch, "--only", "pe"],
                       check=True, stdout=subprocess.DEVNULL)
        corpus = os.path.join(scratch, "pe")
        packed = summary(paypack("pack", corpus, os.path.join(scratch, "pe.payload")))
        unpacked_size, payload_size = (int(n) for n in re.match(r"(\d+) → (\d+)", packed).groups())
        expected = {
            ("README.md", "build/corpora/pe:"): packed,
            ("README.md", "build/demo-payload/pe.payload:"):
                f"{payload_size} → {unpacked_size} bytes ({packed.rpartition('(')[2][:-1]})",
        }
        for (where, start), figure in expected.items():
            line = doc_line(readme, start, where)
            if summary(line) != figure:
                problems.append(f"{where}: the demo payload's line should read {figure}: {line.strip()!r}")
        share = f"({payload_size / unpacked_size:.4f} of the input)"
        line = doc_line(readme, "demo-payload: ", "README.md")
        if f"packed to {payload_size} bytes {share}" not in line:
            problems.append(f"README.md: the demo-payload line should read packed to {payload_size} bytes {share}")
        for where, text in [("README.md", readme), ("tools/paypack/messages/Messages.h",
                                                    read("tools", "paypack", "messages", "Messages.h"))]:
            for example in re.findall(r"Korrim\.EXE: \d+ → \d+ bytes \(\d+\.\d\d%\)|FILE: \d+ → \d+ bytes \(\d+\.\d\d%\)",
                                      text):
                if summary(example) != packed:
                    problems.append(f"{where}: the example summary {example!r} should read {packed}")
    return problems


def main():
    checks = {"presets": [presets], "built": [presets, built]}
    if len(sys.argv) != 3 or sys.argv[1] != "--check" or sys.argv[2] not in checks:
        print(__doc__, file=sys.stderr)
        return 2
    problems = [p for check in checks[sys.argv[2]] for p in check()]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

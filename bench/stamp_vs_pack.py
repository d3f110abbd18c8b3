#!/usr/bin/python3
"""stamp against pack on one large game: peak memory (the largest resident
set of the process) and wall time, each the median of interleaved runs, as
ratios stamp / pack. The game is the demo's corrected build with PE code
from the corpora appended, so that it is a Windows program of SIZE MiB.

    bench/stamp_vs_pack.py [--size MIB] [--runs N] [--build DIR]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def measure(command):
    """(peak resident set in bytes, wall seconds) of one run."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - started
    err = process.stderr.read().decode("utf-8", "replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"stamp_vs_pack: {' '.join(command)} failed: {err}")
    return usage.ru_maxrss * 1024, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=200, help="the game's size in MiB (default 200)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()

    paypack = os.path.join(args.build, "native", "bin", "paypack")
    template = os.path.join(args.build, "win32", "bin", "SETUP-template.EXE")
    demo = os.path.join(args.build, "win32", "bin", "Korrim-1.1.EXE")
    code = os.path.join(args.build, "corpora", "pe-large")
    for path in (paypack, template, demo, code):
        if not os.path.exists(path):
            raise SystemExit(f"stamp_vs_pack: {path} is missing (make native win32, and make bench for the corpora)")
    out = os.path.join(args.build, "bench", "stamp")
    os.makedirs(out, exist_ok=True)
    game = os.path.join(out, "Korrim-large.EXE")
    want = args.size << 20
    with open(game, "wb") as g, open(demo, "rb") as d, open(code, "rb") as c:
        g.write(d.read())
        while g.tell() < want:
            block = c.read(min(1 << 24, want - g.tell()))
            if not block:
                c.seek(0)
                continue
            g.write(block)

    runs = {"pack": [], "stamp": []}
    commands = {"pack": [paypack, "pack", "-f", "-q", game, os.path.join(out, "game.payload")],
                "stamp": [paypack, "stamp", "-f", "-q", template, game, "-o", os.path.join(out, "SETUP.EXE")]}
    for _ in range(args.runs):
        for name, command in commands.items():
            runs[name].append(measure(command))
    peak = {n: statistics.median(r[0] for r in runs[n]) for n in runs}
    wall = {n: statistics.median(r[1] for r in runs[n]) for n in runs}
    allowed = peak["pack"] + os.path.getsize(template) + (16 << 20)
    print(f"stamp_vs_pack: a {os.path.getsize(game)}-byte game, median of {args.runs} interleaved runs each")
    print(f"stamp / pack: peak memory {peak['stamp'] / peak['pack']:.3f}, time {wall['stamp'] / wall['pack']:.2f}")
    print(f"stamp's peak within pack's + the template + 16 MiB: {'yes' if peak['stamp'] <= allowed else 'NO'}"
          f" ({peak['stamp'] / allowed:.3f} of it)")
    return 0 if peak["stamp"] <= allowed else 1


if __name__ == "__main__":
    sys.exit(main())

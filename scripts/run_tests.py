#!/usr/bin/python3
"""`make test` (after `make native asan win32 kit`): every suite, the unit
tests of the native and the sanitizer build (ctest), the figures in the docs
(scripts/doc_figures.py), the release kit's tests and the Wine tests, with one
line per suite when all passes and in full what failed. The last line totals
every suite: "N passed, N failed"; the exit code is 1 when anything failed.

The Wine tests spend most of their time waiting for windows and leave the
processors idle (about a quarter busy on two). The other suites, which keep
every processor busy, run beside them, one after the other, at the lowest
priority: they take only what the Wine tests leave, so that those run as fast
as alone, and on a machine of two processors the whole takes minutes less.

    scripts/run_tests.py [--jobs N]
"""

import argparse
import os
import re
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CTEST_SUMMARY = re.compile(r"(\d+)% tests passed, (\d+) tests? failed out of (\d+)")
# The lines of a ctest log that say nothing about a failure.
CTEST_ROUTINE = re.compile(r"^\s*(\d+/\d+ Test\s+#\d+: .* Passed\s+[\d.]+ sec|Start\s+\d+: .*)$")
RUNNER_SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed(, \d+ skipped)?$")
# One suite's text at a time on standard output: the two lines of suites
# print whole blocks.
OUTPUT = threading.Lock()


def say(text):
    with OUTPUT:
        print(text, end="" if text.endswith("\n") else "\n", flush=True)


def lowest_priority():
    """For the processes of the suites that run beside the Wine tests."""
    os.nice(19)


def ctest(build, jobs):
    """(passed, failed) of one build's ctest run; prints the run's log, but
    for the lines of tests started and passed, when anything failed."""
    log_path = os.path.join(ROOT, build, "ctest.log")
    with open(log_path, "w") as log:
        code = subprocess.run(["ctest", "--test-dir", build, "--output-on-failure", "-j", str(jobs)],
                              cwd=ROOT, stdout=log, stderr=subprocess.STDOUT,
                              preexec_fn=lowest_priority).returncode
    with open(log_path, errors="replace") as log:
        lines = log.read().splitlines()
    summary = next((m for m in map(CTEST_SUMMARY.search, reversed(lines)) if m), None)
    if summary:
        total, failed = int(summary.group(3)), int(summary.group(2))
        passed = total - failed
    else:  # ctest itself failed (no tests found, a broken build folder)
        passed, failed = 0, 1
    if failed or code != 0:
        failed = max(failed, 1)
        say("\n".join(line for line in lines if not CTEST_ROUTINE.match(line)))
    return passed, failed


def runner(script, env=None, beside=False):
    """(passed, failed) of a runner that prints only failures and ends with
    its totals, "N passed, N failed" (", N skipped" may follow). Its lines
    pass on as they come; beside the Wine tests, at the lowest priority,
    they pass on together at its end."""
    process = subprocess.Popen([sys.executable, script], cwd=ROOT, env=env,
                               stdout=subprocess.PIPE, text=True, errors="replace",
                               preexec_fn=lowest_priority if beside else None)
    last = ""
    held = []
    for line in process.stdout:
        match = RUNNER_SUMMARY.match(line.strip())
        if match:
            last = match
        elif beside:
            held.append(line)
        else:
            say(line)
    code = process.wait()
    if held:
        say("".join(held))
    if not last:
        return 0, 1
    passed, failed = int(last.group(1)), int(last.group(2))
    if code != 0 and failed == 0:
        failed = 1
    return passed, failed


def doc_figures():
    """(passed, failed) of the check that the docs' figures are the build's."""
    result = subprocess.run([sys.executable, "scripts/doc_figures.py", "--check", "built"], cwd=ROOT,
                            capture_output=True, text=True, errors="replace")
    if result.returncode != 0:
        say(result.stdout + result.stderr)
        return 0, 1
    return 1, 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()

    beside = [("native unit tests", lambda: ctest("build/native", args.jobs)),
              ("sanitizer unit tests", lambda: ctest("build/asan", args.jobs)),
              ("figures in the docs", doc_figures),
              ("release kit tests",
               lambda: runner("tests/kit/run_kit_tests.py", dict(os.environ, KIT_TEST_JOBS=str(args.jobs)),
                              beside=True))]
    totals = []

    def run(name, suite):
        started = time.monotonic()
        p, f = suite()
        say(f"{name}: {p} passed, {f} failed ({time.monotonic() - started:.0f} s)")
        totals.append((p, f))

    others = threading.Thread(target=lambda: [run(name, suite) for name, suite in beside])
    others.start()
    run("Wine tests", lambda: runner("tests/wine/run_wine_tests.py"))
    others.join()
    passed = sum(p for p, _ in totals)
    failed = sum(f for _, f in totals)
    if len(totals) != len(beside) + 1:  # a suite that raised counts as failed
        failed += 1
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

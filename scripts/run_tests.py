#!/usr/bin/python3
"""`make test` (after `make native asan win32 kit`): every suite in turn, the
unit tests of the native and the sanitizer build (ctest), the figures in the
docs (scripts/doc_figures.py), the release kit's tests and the Wine tests, with
one line per suite when all passes and in full what failed. The last line
totals every suite: "N passed, N failed"; the exit code is 1 when anything
failed.

    scripts/run_tests.py [--jobs N]
"""

import argparse
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CTEST_SUMMARY = re.compile(r"(\d+)% tests passed, (\d+) tests? failed out of (\d+)")
# The lines of a ctest log that say nothing about a failure.
CTEST_ROUTINE = re.compile(r"^\s*(\d+/\d+ Test\s+#\d+: .* Passed\s+[\d.]+ sec|Start\s+\d+: .*)$")
RUNNER_SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed(, \d+ skipped)?$")


def ctest(build, jobs):
    """(passed, failed) of one build's ctest run; prints the run's log, but
    for the lines of tests started and passed, when anything failed."""
    log_path = os.path.join(ROOT, build, "ctest.log")
    with open(log_path, "w") as log:
        code = subprocess.run(["ctest", "--test-dir", build, "--output-on-failure", "-j", str(jobs)],
                              cwd=ROOT, stdout=log, stderr=subprocess.STDOUT).returncode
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
        print("\n".join(line for line in lines if not CTEST_ROUTINE.match(line)))
    return passed, failed


def runner(script, env=None):
    """(passed, failed) of a runner that prints only failures and ends with
    its totals, "N passed, N failed" (", N skipped" may follow)."""
    process = subprocess.Popen([sys.executable, script], cwd=ROOT, env=env,
                               stdout=subprocess.PIPE, text=True, errors="replace")
    last = ""
    for line in process.stdout:
        match = RUNNER_SUMMARY.match(line.strip())
        if match:
            last = match
        else:
            print(line, end="", flush=True)
    code = process.wait()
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
        print(result.stdout + result.stderr, end="")
        return 0, 1
    return 1, 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()

    suites = [("native unit tests", lambda: ctest("build/native", args.jobs)),
              ("sanitizer unit tests", lambda: ctest("build/asan", args.jobs)),
              ("figures in the docs", doc_figures),
              ("release kit tests",
               lambda: runner("tests/kit/run_kit_tests.py", dict(os.environ, KIT_TEST_JOBS=str(args.jobs)))),
              ("Wine tests", lambda: runner("tests/wine/run_wine_tests.py"))]
    passed = failed = 0
    for name, run in suites:
        started = time.monotonic()
        p, f = run()
        print(f"{name}: {p} passed, {f} failed ({time.monotonic() - started:.0f} s)", flush=True)
        passed += p
        failed += f
    print(f"{passed} passed, {failed} failed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Runs the release kit's tests (tests/kit/test_*.py) against build/kit,
after `make kit` (and `make win32` for the demo game they stamp). It prints
each failure in full, then "N passed, N failed, N skipped"; the exit code is
1 when anything failed.

    python3 tests/kit/run_kit_tests.py [-k TEXT]
"""

import argparse
import io
import os
import sys
import unittest


class Counting(unittest.TextTestResult):
    """Counts passed cases (a subtest that failed fails its case)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self._failed_now = set()

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._failed_now.add(test.id())

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self._failed_now:
            self.passed += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", dest="pattern", help="only tests whose name contains TEXT")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    loader = unittest.TestLoader()
    if args.pattern:
        loader.testNamePatterns = [f"*{args.pattern}*"]
    suite = loader.discover(here, pattern="test_*.py", top_level_dir=here)
    log = io.StringIO()
    result = unittest.TextTestRunner(resultclass=Counting, verbosity=0, stream=log).run(suite)
    failed = len({t.id() for t, _ in result.failures + result.errors})
    if failed:
        print(log.getvalue(), end="")
    print(f"{result.passed} passed, {failed} failed, {len(result.skipped)} skipped", flush=True)
    return 1 if failed or result.testsRun == 0 else 0


if __name__ == "__main__":
    sys.exit(main())

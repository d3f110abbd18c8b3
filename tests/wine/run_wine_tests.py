"""Runs the Wine scenarios (tests/wine/test_*.py) against the real SETUP.EXE:
under a Japanese and then under a Western locale, on a private virtual
display, in the project-local prefix. Started as root, it runs the tests as
the unprivileged test user in that user's own prefix (tests/wine/unprivileged.py).

    python3 tests/wine/run_wine_tests.py [-k TEXT] [--locale ja|en] [-v] [--bin DIR] [--prefix DIR]

It prints failed cases in full and a line of totals per scenario. The last
line of the output is "N passed, N failed"; the exit code is 1 when anything
failed.
"""

import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import unprivileged  # noqa: E402
from rig import LOCALES, Display, Paths, RigError, WineSession  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", dest="filter", default="", metavar="TEXT",
                        help='only cases whose name "scenario: case" contains TEXT')
    parser.add_argument("-v", "--verbose", action="store_true", help="also show the scenarios' notes")
    parser.add_argument("--locale", choices=["ja", "en"], help="only this locale")
    parser.add_argument("--bin", help="where SETUP.EXE and the rig's tools are (default build/win32/bin)")
    parser.add_argument("--prefix", help="the Wine prefix to use (default build/wineprefix)")
    args = parser.parse_args()

    paths = Paths(win32_bin=args.bin)
    if os.geteuid() == 0:
        # The tests are about what a standard player may do: root hands the
        # run to the test user and keeps only what needs root.
        return unprivileged.run_as_test_user(paths, sys.argv[1:])
    if args.prefix:
        paths.prefix = os.path.abspath(args.prefix)
    results = harness.Results()
    harness.load_scenarios(os.path.dirname(os.path.abspath(__file__)))
    selection = harness.Selection(args.filter, verbose=args.verbose)
    selected = [s for s in harness.SCENARIOS if selection.scenario(s)]
    locales = [l for l in LOCALES if not args.locale or l.startswith(args.locale)]
    tags = [l.split("_")[0] for l in locales]

    missing = [p for p in (paths.setup_exe, paths.driver_exe) if not os.path.exists(p)]
    if missing:
        for p in missing:
            results.record(f"rig: {os.path.relpath(p, paths.root)} exists", "missing: run `make win32`")
    else:
        started = time.monotonic()
        shared = {}
        for locale in locales:
            # Pictures of this run only.
            shutil.rmtree(os.path.join(paths.artifacts, "wine-" + locale.split("_")[0]), ignore_errors=True)
        try:
            with Display.start() as display:
                for locale, tag in zip(locales, tags):
                    with WineSession(display, locale, paths) as wine:
                        wine.ensure_prefix()
                        harness.run_scenarios(wine, results, tag, shared, selected, selection, tags)
        except RigError as error:
            results.record("rig", str(error))
        print(f"Wine suite: {len(selected)} scenarios x {len(locales)} locales in "
              f"{time.monotonic() - started:.0f} s", file=sys.stderr)

    if results.passed + results.failed == 0:
        results.record(f"-k {args.filter!r}", "selects no case")
    print(f"{results.passed} passed, {results.failed} failed", flush=True)
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())

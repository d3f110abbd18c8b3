"""A small runner for the Wine scenarios.

A scenario is a function of one argument, the context `t`, registered with
@scenario. It drives real programs through t.wine (the Wine session) and
t.driver (the driver in the scenario's desktop) and records its cases:

    @scenario("centring", desktop=None)
    def centring(t):
        for width, height, expected in TABLE:          # a table of cases
            with t.case(f"{width}x{height}"):
                driver = t.use_desktop(width, height)
                ...
                t.equal(actual, expected, "top-left corner")

Each `with t.case(...)` block is one case: it passes when the block ends
normally and fails on the first failed check (or rig error), and the
scenario goes on with its next case. An error outside any case fails the
scenario as a case of its own. Every scenario saves at least one screenshot
under build/test-artifacts/wine-<locale>/.

The run ends with the line "N passed, N failed" and exits non-zero when
anything failed.
"""

import contextlib
import importlib
import os
import re
import sys
import time
import traceback

from rig import RigError

SCENARIOS = []


class CheckFailed(Exception):
    pass


class Scenario:
    def __init__(self, name, function, desktop):
        self.name = name
        self.function = function
        self.desktop = desktop


def scenario(name, desktop=(1024, 768)):
    """Registers a scenario. `desktop`: the size of the Wine desktop it starts
    in, or None when it chooses desktops itself (t.use_desktop)."""
    def register(function):
        SCENARIOS.append(Scenario(name, function, desktop))
        return function
    return register


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-").lower() or "case"


class Results:
    def __init__(self, out=sys.stdout):
        self.passed = 0
        self.failed = 0
        self.failures = []
        self.out = out

    def record(self, name, error=None):
        """Counts a case; a failed one is printed at once, in full."""
        if error is None:
            self.passed += 1
        else:
            self.failed += 1
            self.failures.append((name, error))
            print(f"FAIL {name}: {error}", file=self.out, flush=True)


class Context:
    """What a scenario works with."""

    def __init__(self, wine, scenario_, results, locale_tag, shared):
        self.wine = wine
        self.paths = wine.paths
        self.scenario = scenario_
        self.results = results
        self.locale = wine.locale
        self.locale_tag = locale_tag
        # Values kept across scenarios and locales (e.g. to compare what the
        # two locales showed); keyed as the scenarios like.
        self.shared = shared
        self.driver = None
        self.screenshots = 0
        self._in_case = None

    # Cases and checks.
    @contextlib.contextmanager
    def case(self, name):
        full = f"[{self.locale_tag}] {self.scenario.name}: {name}"
        if self._in_case:
            raise RigError(f"case {name!r} opened inside case {self._in_case!r}")
        self._in_case = name
        started_before = len(self.wine.programs)
        try:
            yield
        except (CheckFailed, RigError) as error:
            self.results.record(full, str(error))
            self._after_failure(name, started_before)
        except Exception as error:  # a bug in the scenario counts against it
            self.results.record(full, f"{type(error).__name__}: {error}\n{traceback.format_exc()}")
            self._after_failure(name, started_before)
        else:
            self.results.record(full)
        finally:
            self._in_case = None

    def check(self, condition, message):
        if not condition:
            raise CheckFailed(message)

    def equal(self, actual, expected, what):
        if actual != expected:
            raise CheckFailed(f"{what}: expected {expected!r}, got {actual!r}")

    # The environment.
    def use_desktop(self, width, height):
        self.driver = self.wine.desktop(width, height)
        return self.driver

    def screenshot(self, label):
        self.screenshots += 1
        folder = os.path.join(self.paths.artifacts, f"wine-{self.locale_tag}")
        path = os.path.join(folder, f"{slug(self.scenario.name)}-{slug(label)}.png")
        try:
            return self.wine.screenshot(path)
        except Exception as error:  # a missing picture is no test failure
            print(f"note: screenshot {path} failed: {error}", file=sys.stderr)
            return None

    def _after_failure(self, name, started_before):
        self.screenshot(f"failed-{name}")
        # What the failed case started must not stay running: a copy left
        # behind holds the single-instance guard and fails the cases after.
        for program in self.wine.programs[started_before:]:
            program.kill()


def load_scenarios(folder):
    sys.path.insert(0, folder)
    for name in sorted(os.listdir(folder)):
        if name.startswith("test_") and name.endswith(".py"):
            importlib.import_module(name[:-3])


def run_scenarios(wine, results, locale_tag, shared, selected):
    """Runs the scenarios in one locale; prints a line of totals for each."""
    for sc in selected:
        t = Context(wine, sc, results, locale_tag, shared)
        started = time.monotonic()
        passed_before, failed_before = results.passed, results.failed
        try:
            if sc.desktop:
                t.use_desktop(*sc.desktop)
            sc.function(t)
        except Exception as error:
            detail = str(error) if isinstance(error, (CheckFailed, RigError)) else traceback.format_exc()
            results.record(f"[{locale_tag}] {sc.name}: (scenario)", detail)
            t.screenshot("scenario-error")
        finally:
            if t.screenshots == 0:
                t.screenshot("end")
            # Nothing a scenario started outlives it: a copy left running
            # would hold the single-instance guard for the next one.
            wine.kill_programs()
        print(f"[{locale_tag}] {sc.name}: {results.passed - passed_before} passed, "
              f"{results.failed - failed_before} failed ({time.monotonic() - started:.1f} s)",
              file=results.out, flush=True)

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
under build/test-artifacts/wine-<locale>/, and t.note() lines in a log there.

`-k TEXT` selects cases by their name "scenario: case" (Selection); the
blocks of the others do not run. A case that builds on the cases before it
in its scenario needs them selected too.

The runner prints failed cases in full as they happen and a line of totals
per scenario; the run ends with the line "N passed, N failed" and exits
non-zero when anything failed.
"""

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

    def __init__(self, wine, scenario_, results, locale_tag, shared, selection=None, locale_tags=None):
        self.wine = wine
        self.paths = wine.paths
        self.scenario = scenario_
        self.results = results
        self.locale = wine.locale
        self.locale_tag = locale_tag
        # Values kept across scenarios and locales (e.g. to compare what the
        # two locales showed); keyed as the scenarios like.
        self.shared = shared
        self.selection = selection or Selection()
        # The locales of this run, in their order.
        self.locale_tags = locale_tags or [locale_tag]
        self.driver = None
        self.screenshots = 0
        self._in_case = None

    # Cases and checks.
    def case(self, name):
        """`with t.case(name):` one case (see the module's description). A
        case that -k did not select is skipped: its block does not run."""
        return _Case(self, name)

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

    def note(self, text):
        """A line about the run that is no check (timings, states seen on
        the way): kept in build/test-artifacts/wine-<locale>/<scenario>.log,
        and shown with --verbose."""
        folder = os.path.join(self.paths.artifacts, f"wine-{self.locale_tag}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{slug(self.scenario.name)}.log"), "a", encoding="utf-8") as f:
            f.write(text + "\n")
        if self.selection.verbose:
            print(f"  {text}", file=sys.stderr, flush=True)

    def _after_failure(self, name, started_before):
        self.screenshot(f"failed-{name}")
        # What the failed case started must not stay running: a copy left
        # behind holds the single-instance guard and fails the cases after.
        for program in self.wine.programs[started_before:]:
            program.kill()


class Selection:
    """What `-k TEXT` selects: every case whose name "scenario: case"
    contains TEXT. A scenario runs when its own name contains TEXT (then
    with all its cases) or when TEXT reaches from the end of its name into
    its cases' names ("window: Tab moves"); cases of other scenarios are not
    looked for, as finding them would mean running every scenario."""

    def __init__(self, text="", verbose=False):
        self.text = text
        self.verbose = verbose

    def scenario(self, sc):
        if self.text in sc.name:
            return True
        heads = [self.text[:i] for i in range(len(self.text)) if self.text.startswith(": ", i)]
        return any(head and sc.name.endswith(head) for head in heads)

    def case(self, sc, name):
        return self.text in sc.name or self.text in f"{sc.name}: {name}"


class _SkipCase(Exception):
    """Raised at the first line of a case that -k did not select."""


class _Case:
    """One `with t.case(name):` block."""

    def __init__(self, t, name):
        self.t = t
        self.name = name
        self.full = f"[{t.locale_tag}] {t.scenario.name}: {name}"
        self.skipped_frame = None

    def __enter__(self):
        t = self.t
        if t._in_case:
            raise RigError(f"case {self.name!r} opened inside case {t._in_case!r}")
        if not t.selection.case(t.scenario, self.name):
            # A with statement always runs its block. Tracing the scenario's
            # frame makes the block's first line raise instead, and __exit__
            # swallows that: the scenario goes on after the block.
            self.skipped_frame = sys._getframe(1)
            self.previous_trace = sys.gettrace()
            sys.settrace(lambda *args: None)
            self.skipped_frame.f_trace = self._skip
            return self
        t._in_case = self.name
        self.started_before = len(t.wine.programs)
        return self

    @staticmethod
    def _skip(frame, event, arg):
        raise _SkipCase()

    def __exit__(self, error_type, error, tb):
        t = self.t
        if self.skipped_frame is not None:
            self.skipped_frame.f_trace = None
            sys.settrace(self.previous_trace)
            return error_type is None or issubclass(error_type, _SkipCase)
        t._in_case = None
        if error_type is None:
            t.results.record(self.full)
        elif issubclass(error_type, (CheckFailed, RigError)):
            t.results.record(self.full, str(error))
            t._after_failure(self.name, self.started_before)
        elif issubclass(error_type, Exception):  # a bug in the scenario counts against it
            detail = "".join(traceback.format_exception(error_type, error, tb))
            t.results.record(self.full, f"{error_type.__name__}: {error}\n{detail}")
            t._after_failure(self.name, self.started_before)
        else:  # KeyboardInterrupt and the like end the run
            return False
        return True


def load_scenarios(folder):
    sys.path.insert(0, folder)
    for name in sorted(os.listdir(folder)):
        if name.startswith("test_") and name.endswith(".py"):
            importlib.import_module(name[:-3])


def run_scenarios(wine, results, locale_tag, shared, selected, selection=None, locale_tags=None):
    """Runs the scenarios in one locale; prints a line of totals for each."""
    for sc in selected:
        t = Context(wine, sc, results, locale_tag, shared, selection, locale_tags)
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

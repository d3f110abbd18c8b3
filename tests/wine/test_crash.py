"""Crash safety of the update run: the updater is killed, as a crash or the
task manager would end it, at many points of the run, and after each kill
Korrim.EXE must be the complete old or the complete new build. The next run
must then succeed and leave nothing behind.

The kill points follow the run as it shows on disk: right after the click,
the temporary file appearing and growing slice by slice (killed at each
slice, and again half a slice's decoding time later), complete, and renamed
over the old file.
"""

import os
import time

from demo_game import GAME_EXE, GameBuilds, install_game, record_game_dir, windows_folder
from harness import scenario
from rig import RigError
from setup_program import START_BUTTON, MessageBox, Updater
from update_support import COMPLETED, INFO, TEMPORARY, UP_TO_DATE, folder_listing

MIB = 1024 * 1024
CORRECTED_SIZE = 6325248
# Whole runs made at most to time a slice (see crash_safety).
TIMING_RUNS = 5


class Observer:
    """Looks at the game folder as fast as it can: the temporary file's size
    (None while it is absent) and the size of Korrim.EXE."""

    def __init__(self, folder):
        self.temporary = os.path.join(folder, TEMPORARY)
        self.target = os.path.join(folder, GAME_EXE)

    def look(self):
        try:
            temporary = os.stat(self.temporary).st_size
        except FileNotFoundError:
            temporary = None
        try:
            target = os.stat(self.target).st_size
        except FileNotFoundError:
            target = None
        return temporary, target


def on_disk(size):
    """A kill point that fires once the folder shows the given state."""
    def reached(temporary, target, elapsed):
        if size == "created":
            return temporary is not None
        if size == "renamed":
            return temporary is None and target == CORRECTED_SIZE
        return temporary is not None and temporary >= size
    return reached


def after(seconds):
    """A kill point that fires `seconds` after the click."""
    def reached(temporary, target, elapsed):
        return elapsed >= seconds
    return reached


def between_slices(slices, interval):
    """A kill point that fires half a slice's time after the temporary file
    has grown to `slices` MiB: while the decoder works on the next slice."""
    seen = []

    def reached(temporary, target, elapsed):
        if not seen and temporary is not None and temporary >= slices * MIB:
            seen.append(elapsed)
        return bool(seen) and elapsed >= seen[0] + interval / 2
    return reached


def kill_when(t, updater, folder, reached, limit=30):
    """Clicks "アップデート開始" and kills the updater as soon as `reached`
    says so (or the run has ended); what the folder showed at that moment."""
    app = updater.program
    observer = Observer(folder)
    updater.click(START_BUTTON)
    started = time.monotonic()
    while True:
        temporary, target = observer.look()
        elapsed = time.monotonic() - started
        if reached(temporary, target, elapsed) or not app.running():
            break
        if elapsed > limit:
            raise RigError(f"the kill point was not reached within {limit} s")
        os.sched_yield()
    app.kill()
    # The updater's window goes once Wine has cleaned up after the process:
    # from then on its file handles and its single-instance guard are gone.
    if not t.driver.gone(updater.hwnd, 20):
        raise RigError("the killed updater's window stayed")
    return temporary, target


def classify(folder, builds):
    with open(os.path.join(folder, GAME_EXE), "rb") as f:
        data = f.read()
    if data == builds.bytes_of("installed"):
        return "old"
    if data == builds.bytes_of("corrected"):
        return "new"
    return f"damaged ({len(data)} bytes)"


def complete_run(t, folder, observer=None, dialog=COMPLETED):
    """A whole run to its completion dialog (or the dialog given: the one
    that says the game is up to date, after a kill that left the new build in
    place). With an observer, also the times from the click at which the
    temporary file reached each size it showed, up to its rename over the old
    file (size None)."""
    updater = Updater.start(t)
    app = updater.program
    timeline = []
    try:
        started = time.monotonic()
        updater.click(START_BUTTON)
        while observer:
            temporary, target = observer.look()
            elapsed = time.monotonic() - started
            if temporary is not None and (not timeline or timeline[-1][1] != temporary):
                timeline.append((elapsed, temporary))
            # The old build is far smaller, so this size under the game's
            # name is the rename, whether or not the observer saw the
            # temporary file before it.
            if temporary is None and target == CORRECTED_SIZE:
                timeline.append((elapsed, None))
                break
            if elapsed > 30:
                raise RigError("the update did not replace Korrim.EXE within 30 s")
            os.sched_yield()
        box = MessageBox.wait(t.driver, INFO)
        t.equal(box.texts, [dialog], "the next run's dialog")
        box.dismiss()
        t.equal(app.wait(20), 0, "the next run's exit code")
    finally:
        app.kill()
    return timeline


@scenario("crash safety")
def crash_safety(t):
    builds = GameBuilds(t.paths)
    folder = t.paths.drive_c("Games", "クラッシュ", "ヴェルトレーン")
    record_game_dir(t.driver, windows_folder(t.paths, folder))

    # A whole run shows how long the decoder takes for one slice: the growth
    # of the temporary file, from its first sighting to complete, per MiB (on
    # a fast run the observer sees few of the slices themselves). The whole
    # file is written in some 15 ms, so on a busy machine the observer may
    # not be scheduled in time to see it grow; the run is then made again.
    timelines = []
    while True:
        install_game(t.paths, folder)
        timeline = complete_run(t, folder, Observer(folder))
        timelines.append(timeline)
        t.note("a whole run from the click: " + ", ".join(
            f"{'renamed' if size is None else f'{size // 1024} KiB'} at {at * 1000:.0f} ms"
            for at, size in timeline))
        grown = [(at, size) for at, size in timeline if size is not None]
        if grown and grown[-1][1] == CORRECTED_SIZE and grown[-1][1] - grown[0][1] >= MIB:
            break
        if len(timelines) == TIMING_RUNS:
            raise RigError(f"{TIMING_RUNS} whole runs grew the temporary file too little to time a slice: "
                           f"{timelines}")
    (first_at, first_size), (last_at, last_size) = grown[0], grown[-1]
    interval = (last_at - first_at) / ((last_size - first_size) / MIB)
    t.note(f"a slice takes {interval * 1000:.1f} ms")

    points = [("right after the click", after(0)),
              ("temporary created", on_disk("created"))]
    for n in range(1, 6):
        points.append((f"{n} MiB written", on_disk(n * MIB)))
    points += [("temporary complete", on_disk(CORRECTED_SIZE)),
               ("renamed over the old file", on_disk("renamed"))]
    points += [(f"decoding after {n} MiB", between_slices(n, interval)) for n in range(0, 6)]

    outcomes = set()
    for label, reached in points:
        with t.case(f"killed {label}"):
            install_game(t.paths, folder)
            updater = Updater.start(t)
            try:
                temporary, _ = kill_when(t, updater, folder, reached)
            finally:
                updater.program.kill()
            state = classify(folder, builds)
            t.note(f"killed {label}: Korrim.EXE {state}, temporary "
                   f"{'absent' if temporary is None else f'{temporary} bytes'}")
            t.check(state in ("old", "new"), f"Korrim.EXE after the kill is {state}")
            outcomes.add((state, temporary is not None))

            complete_run(t, folder, dialog=UP_TO_DATE if state == "new" else COMPLETED)
            t.equal(classify(folder, builds), "new", "Korrim.EXE after the next run")
            t.equal(folder_listing(folder), [GAME_EXE], "files in the game folder after the next run")

    with t.case("the kill points reached both sides of the rename"):
        # Without both, the cases above would prove nothing about the run.
        t.check(("old", True) in outcomes, f"no kill left the old file and a partial temporary: {outcomes}")
        t.check(any(state == "new" for state, _ in outcomes), f"no kill came after the rename: {outcomes}")

"""What the update run does with whatever someone put at its temporary
name (Korrim.EXE.new) beforehand, or puts there while it writes. The
updater may run elevated over a folder that others can write: it must
neither write, move nor remove anything but its own new file, however the
name is prepared.

Each row plants something at the temporary name, some of it pointing at a
file outside the game folder, and follows the run. That outside file must
stay as it was, byte for byte and in place. A file or link is replaced as a
name and the update completes; a folder, or a link swapped in while the run
writes, stops the run with an error that names the file, and the old game
stays.
"""

import os
import shutil
import stat
import threading
import time

from demo_game import GAME_EXE, GameBuilds, install_game, record_game_dir, windows_folder
from harness import scenario
from rig import RigError
from setup_program import START_BUTTON, MessageBox, Updater
from update_support import (INFO, TEMPORARY, TITLE, check_completed, check_error_display, folder_listing,
                            set_attributes)

COMPLETES, ERROR = "completes", "shows an error"

OUTSIDE_BYTES = b"a file of the player's, outside the game folder\r\n" * 64


def outside_state(path):
    """What must not change about the outside file: its bytes, its identity
    (so it was not moved away and back), its link count and its mode."""
    if not os.path.lexists(path):
        return None
    st = os.lstat(path)
    with open(path, "rb") as f:
        return f.read(), st.st_ino, st.st_nlink, stat.S_IMODE(st.st_mode)


# Each `plant` gets the context, the temporary's Unix path and the outside
# file's, and may return a thread to run while the updater writes.
def hard_link(t, temporary, outside):
    os.link(outside, temporary)


def symbolic_link(t, temporary, outside):
    os.symlink(outside, temporary)


def to_read_only(link):
    """The same link, to an outside file that is read-only: what stands at
    the name then refuses to be replaced, and only the name may lose its
    protection, not the file it leads to."""
    def plant(t, temporary, outside):
        link(t, temporary, outside)
    plant.outside_mode = 0o444
    return plant


def dangling_link(t, temporary, outside):
    os.symlink(outside + ".gone", temporary)


def leftover(*attributes):
    def plant(t, temporary, outside):
        with open(temporary, "wb") as f:
            f.write(b"MZ, left by an earlier run")
        set_attributes(t.wine, windows_folder(t.paths, os.path.dirname(temporary)) + TEMPORARY, *attributes)
    return plant


def strays_of_a_killed_run(t, temporary, outside):
    """What a run killed while it took over a leftover's name leaves: the
    leftover, and the fresh empty file it was about to rename over it (the
    temporary's name, "." and 16 hex digits). One more such name is a link
    to the outside file."""
    with open(temporary, "wb") as f:
        f.write(b"MZ, left by an earlier run")
    open(temporary + ".0123456789abcdef", "wb").close()
    os.symlink(outside, temporary + ".fedcba9876543210")


def folder(t, temporary, outside):
    os.mkdir(temporary)


class Swapper(threading.Thread):
    """Waits for the updater's new file to appear under the temporary name
    and puts a link to the outside file in its place, as someone with write
    access to the folder could while the updater writes."""

    def __init__(self, temporary, outside, limit=60):
        super().__init__(daemon=True)
        self.temporary = temporary
        self.outside = outside
        self.deadline = time.monotonic() + limit
        self.swapped = False
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set() and time.monotonic() < self.deadline:
            try:
                if stat.S_ISREG(os.lstat(self.temporary).st_mode):
                    os.unlink(self.temporary)
                    os.symlink(self.outside, self.temporary)
                    self.swapped = True
                    return
            except FileNotFoundError:
                pass  # not there yet, or renamed away between the look and the unlink
            time.sleep(0.0005)

    def wait_swapped_or_renamed(self, target, corrected_size, limit=30):
        """After the click: True once the link is swapped in; False once the
        run has renamed its new file over target (size corrected_size)
        without the swapper having seen it."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.swapped:
                return True
            try:
                renamed = not os.path.lexists(self.temporary) and os.path.getsize(target) == corrected_size
            except FileNotFoundError:
                renamed = False  # a folder swapped between the two looks
            if renamed:
                # The swapper may have swapped just before the look.
                return self.swapped
            time.sleep(0.001)
        raise RigError(f"within {limit} s the run neither had its new file swapped nor renamed it")

    def stop(self):
        self.done.set()
        self.join(10)


class FolderSwapper(Swapper):
    """Waits for the updater's new file to appear and then renames the whole
    game folder away and puts a link to another, empty folder in its
    place."""

    def __init__(self, game_folder, moved, elsewhere, limit=60):
        super().__init__(os.path.join(game_folder, TEMPORARY), None, limit)
        self.game_folder = game_folder
        self.moved = moved
        self.elsewhere = elsewhere

    def run(self):
        while not self.done.is_set() and time.monotonic() < self.deadline:
            try:
                if stat.S_ISREG(os.lstat(self.temporary).st_mode):
                    os.rename(self.game_folder, self.moved)
                    os.symlink(self.elsewhere, self.game_folder)
                    self.swapped = True
                    return
            except FileNotFoundError:
                pass
            time.sleep(0.0005)


def swapped_while_writing(t, temporary, outside):
    return Swapper(temporary, outside)


REPLACED = "作成したファイルが別のファイルに置き換えられました"
FOLDER_THERE = "同じ名前のフォルダーがあります"
# Runs made at most for the swap row: the run writes its whole file in some
# 15 ms, which a busy machine may not give the swapper.
SWAP_ATTEMPTS = 5

# name, plant, course, the error's cause (ERROR rows), and the file the error
# names.
PLANTED_TABLE = [
    ("hard link to a file outside the folder", hard_link, COMPLETES, None, None),
    ("symbolic link to a file outside the folder", symbolic_link, COMPLETES, None, None),
    ("hard link to a read-only file outside the folder", to_read_only(hard_link), COMPLETES, None, None),
    ("symbolic link to a read-only file outside the folder", to_read_only(symbolic_link), COMPLETES, None, None),
    ("dangling symbolic link", dangling_link, COMPLETES, None, None),
    ("read-only leftover", leftover("+r"), COMPLETES, None, None),
    ("hidden leftover", leftover("+h"), COMPLETES, None, None),
    ("system leftover", leftover("+s"), COMPLETES, None, None),
    ("read-only, hidden and system leftover", leftover("+r", "+h", "+s"), COMPLETES, None, None),
    ("leftovers of a run killed while it took over the name", strays_of_a_killed_run, COMPLETES, None, None),
    ("folder", folder, ERROR, FOLDER_THERE, TEMPORARY),
    ("link swapped in while the run writes", swapped_while_writing, ERROR, REPLACED, TEMPORARY),
]


@scenario("planted temporary name")
def planted_temporary_name(t):
    builds = GameBuilds(t.paths)
    base = t.paths.drive_c("Games", "植え込み")
    game_folder = os.path.join(base, "ヴェルトレーン")
    temporary = os.path.join(game_folder, TEMPORARY)
    outside = t.paths.drive_c("Users", "Public", "keep.dat")
    with t.case("game folder swapped for a link while the run writes"):
        for attempt in range(1, SWAP_ATTEMPTS + 1):
            swapped = folder_swapped_run(t, builds, base, game_folder)
            if swapped:
                break
            t.note(f"folder swap: run {attempt} renamed its new file before the swapper saw it")
        t.check(swapped, f"in {SWAP_ATTEMPTS} runs the swapper never saw the new file before its rename")

    for name, plant, course, cause, named in PLANTED_TABLE:
        with t.case(name):
            if plant is not swapped_while_writing:
                planted_run(t, name, builds, game_folder, temporary, outside, plant, course, cause, named)
                continue
            # The swap row is about the swap: it runs until the swapper saw
            # the new file, and fails when it never did.
            for attempt in range(1, SWAP_ATTEMPTS + 1):
                swapped = planted_run(t, name, builds, game_folder, temporary, outside, plant, course, cause,
                                      named)
                if swapped:
                    break
                t.note(f"{name}: run {attempt} renamed its new file before the swapper saw it")
            t.check(swapped, f"in {SWAP_ATTEMPTS} runs the swapper never saw the new file before its rename")


def planted_run(t, name, builds, game_folder, temporary, outside, plant, course, cause, named):
    """One run over the planted name; for a row that swaps a link in, whether
    it did (False: the run renamed its file before the swapper saw it, and
    completed)."""
    install_game(t.paths, game_folder)
    os.makedirs(os.path.dirname(outside), exist_ok=True)
    if os.path.lexists(outside):
        os.remove(outside)
    with open(outside, "wb") as f:
        f.write(OUTSIDE_BYTES)
    os.chmod(outside, getattr(plant, "outside_mode", 0o644))
    outside_before = outside_state(outside)
    game_dir = windows_folder(t.paths, game_folder)
    record_game_dir(t.driver, game_dir)
    swapper = plant(t, temporary, outside)
    updater = Updater.start(t)
    app = updater.program
    try:
        if swapper:
            swapper.start()
        updater.click(START_BUTTON)
        if swapper and not swapper.wait_swapped_or_renamed(os.path.join(game_folder, GAME_EXE),
                                                            len(builds.bytes_of("corrected"))):
            # The whole file was written in the moment the swapper was not
            # scheduled: nothing was swapped, and the run is a plain update.
            swapper.stop()
            course = COMPLETES
        if course == COMPLETES:
            check_completed(t, updater, game_folder, game_dir)
        else:
            box = check_error_display(t, f"ファイル {game_dir}{named} を作成できません（{cause}）.")
            t.screenshot(f"{name} error")
            box.dismiss()
            t.driver.click_close_box(updater.hwnd)
            t.equal(app.wait(20), 0, "exit code after the title-bar close")
            with open(os.path.join(game_folder, GAME_EXE), "rb") as f:
                t.check(f.read() == builds.bytes_of("installed"), "Korrim.EXE is still the old build")
            t.equal(folder_listing(game_folder), [GAME_EXE, TEMPORARY], "files in the game folder")
            if plant is folder:
                t.check(os.path.isdir(temporary) and not os.listdir(temporary),
                        "the folder at the temporary name is still there, empty")
            else:
                t.check(swapper.swapped, "the new file was swapped for a link during the run")
                t.equal(os.readlink(temporary), outside, "the swapped-in link is left as it was")
    finally:
        if swapper:
            swapper.stop()
        app.kill()
    t.equal(outside_state(outside), outside_before, "the file outside the game folder")
    t.check(not os.path.lexists(outside + ".gone"), "nothing was created where the dangling link points")
    return swapper.swapped if swapper else None


def folder_swapped_run(t, builds, base, game_folder):
    """One run whose game folder is renamed away and replaced by a link to
    an empty folder once the new file appears. The run stops, and neither
    the moved folder nor the one the link leads to keeps a file of the run;
    False when the run finished before the swapper saw its file."""
    moved = game_folder + ".moved"
    elsewhere = os.path.join(base, "elsewhere")
    for stale in (moved, elsewhere):
        if os.path.isdir(stale):
            shutil.rmtree(stale)
    if os.path.islink(game_folder):
        os.remove(game_folder)
    os.makedirs(elsewhere)
    install_game(t.paths, game_folder)
    game_dir = windows_folder(t.paths, game_folder)
    record_game_dir(t.driver, game_dir)
    swapper = FolderSwapper(game_folder, moved, elsewhere)
    updater = Updater.start(t)
    try:
        swapper.start()
        updater.click(START_BUTTON)
        swapped = swapper.wait_swapped_or_renamed(os.path.join(game_folder, GAME_EXE),
                                                  len(builds.bytes_of("corrected")))
        box = MessageBox.wait(t.driver, TITLE if swapped else INFO)
        if not swapper.swapped:
            box.dismiss()
            return False
        t.equal(box.texts, [f"ファイル {game_dir}{TEMPORARY} を作成できません（{REPLACED}）."], "the error display")
        t.screenshot("folder swap error")
        box.dismiss()
        t.driver.click_close_box(updater.hwnd)
        t.equal(updater.program.wait(20), 0, "exit code after the title-bar close")
        t.equal(folder_listing(moved), [GAME_EXE], "files in the moved game folder")
        with open(os.path.join(moved, GAME_EXE), "rb") as f:
            t.check(f.read() == builds.bytes_of("installed"), "Korrim.EXE in the moved folder is the old build")
        t.equal(folder_listing(elsewhere), [], "files in the folder the link leads to")
        return True
    finally:
        swapper.stop()
        updater.program.kill()
        if os.path.islink(game_folder):
            os.remove(game_folder)
        for stale in (moved, elsewhere):
            if os.path.isdir(stale):
                shutil.rmtree(stale)

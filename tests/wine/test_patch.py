"""Updates that carry patches: SETUP.EXE stamped with `paypack stamp --base`
applies the patch whose base is the installed Korrim.EXE, read through its
hold, and writes the corrected build the way the full payload is written.
An installed build that no patch fits gets the full payload when the updater
carries one, and otherwise a dialog saying the update does not fit; the
corrected build already installed is left alone with a dialog saying so. In
every case Korrim.EXE is afterwards the whole old or the whole new build.
"""

import os
import subprocess
import time

from demo_game import GAME_EXE, GameBuilds, record_game_dir, reset_folder, windows_folder
from harness import scenario
from rig import RigError
from setup_program import START_BUTTON, MessageBox, Updater
from update_support import (COMPLETED, DOES_NOT_FIT, INFO, TITLE, UP_TO_DATE, check_completed,
                            check_error_display, check_info_dialog, folder_listing)

TARGET_CRC_DIFFERS = "更新データが壊れています（オフセット 20）: 展開したデータの CRC-32 がヘッダーと一致しません."
# The patch header's target CRC-32 field, from the patch's start.
TARGET_CRC_FIELD = 20


class Builds:
    """The demo game's two builds, and two more installed builds of 1.0 that
    a studio might have shipped: the same program with other data after it
    (an overlay, as a real game's data might be)."""

    def __init__(self, t):
        self.t = t
        self.folder = os.path.join(t.paths.build, "wine-patch")
        os.makedirs(self.folder, exist_ok=True)
        games = GameBuilds(t.paths)
        self.bytes = {"1.0": games.bytes_of("installed"), "1.1": games.bytes_of("corrected")}
        self.bytes["1.0b"] = self.bytes["1.0"] + bytes(range(256)) * 16
        self.bytes["1.0c"] = self.bytes["1.0"] + bytes(reversed(range(256))) * 16
        self.files = {}
        for name, data in self.bytes.items():
            path = os.path.join(self.folder, f"Korrim-{name}.EXE")
            with open(path, "wb") as f:
                f.write(data)
            self.files[name] = path
        self.paypack = os.path.join(t.paths.build, "native", "bin", "paypack")
        self.template = os.path.join(t.paths.win32_bin, "SETUP-template.EXE")

    def exe_path(self, name):
        """SETUP.EXE in a folder of its own: the program's title comes from its
        file name, and the error display is captioned with it."""
        folder = os.path.join(self.folder, name)
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, "SETUP.EXE")

    def updater(self, name, bases, with_full=False):
        """SETUP.EXE with patches from the named builds to 1.1."""
        out = self.exe_path(name)
        command = [self.paypack, "stamp", "-f", "-q", self.template, self.files["1.1"], "-o", out]
        for base in bases:
            command += ["--base", self.files[base]]
        if with_full:
            command.append("--with-full")
        done = subprocess.run(command, capture_output=True, text=True)
        self.t.equal(done.returncode, 0, f"paypack stamp's exit code ({done.stderr.strip()})")
        return out

    def damaged(self, name, exe, at):
        """A copy of exe with one bit flipped at offset `at` of its first patch."""
        with open(exe, "rb") as f:
            data = bytearray(f.read())
        start = data.rfind(b"PYDF")
        self.t.check(start > 0, "the updater carries a patch")
        data[start + at] ^= 0x01
        out = self.exe_path(name)
        with open(out, "wb") as f:
            f.write(data)
        return out

    def install(self, folder, name):
        reset_folder(folder)
        with open(os.path.join(folder, GAME_EXE), "wb") as f:
            f.write(self.bytes[name])


# The stream's read error, as the standard error display begins it.
READ_FAILED = "ストリームからの読み込みエラー"


def wait_any_dialog(t, limit=30):
    """The run's dialog, an information one or the standard error display."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        for caption in (INFO, TITLE):
            if t.driver.count(caption, "#32770"):
                return MessageBox.wait(t.driver, caption)
        time.sleep(0.05)
    raise RigError(f"no dialog within {limit} s")


def installed_bytes(folder):
    with open(os.path.join(folder, GAME_EXE), "rb") as f:
        return f.read()


def run_to_dialog(t, exe, text, folder, expected):
    """Starts exe, clicks the start button, answers the information dialog
    `text`; Korrim.EXE must then hold `expected` and stand alone."""
    updater = Updater.start(t, exe)
    try:
        updater.click(START_BUTTON)
        box = check_info_dialog(t, text, owner=updater.window)
        box.dismiss()
        t.equal(updater.program.wait(20), 0, "exit code after the dialog")
    finally:
        updater.program.kill()
    t.equal(folder_listing(folder), [GAME_EXE], "files in the game folder")
    t.check(installed_bytes(folder) == expected, "Korrim.EXE is as expected, byte for byte")


@scenario("patch update")
def patch_update(t):
    builds = Builds(t)
    folder = t.paths.drive_c("Games", "差分", "ヴェルトレーン")
    game_dir = windows_folder(t.paths, folder)
    record_game_dir(t.driver, game_dir)
    two_bases = builds.updater("two-bases", ["1.0", "1.0b"])

    for installed in ("1.0", "1.0b"):
        with t.case(f"{installed} installed, patched to 1.1 by the updater of two bases"):
            builds.install(folder, installed)
            updater = Updater.start(t, two_bases)
            try:
                updater.click(START_BUTTON)
                check_completed(t, updater, folder, game_dir,
                                screenshot=f"patched from {installed}" if installed == "1.0" else None)
            finally:
                updater.program.kill()

    with t.case("an installed build that no patch fits, without the full payload"):
        builds.install(folder, "1.0c")
        run_to_dialog(t, two_bases, DOES_NOT_FIT, folder, builds.bytes["1.0c"])
        t.screenshot("does not fit")

    with t.case("an installed build that no patch fits, with the full payload"):
        builds.install(folder, "1.0c")
        updater = Updater.start(t, builds.updater("with-full", ["1.0", "1.0b"], with_full=True))
        try:
            updater.click(START_BUTTON)
            check_completed(t, updater, folder, game_dir)
        finally:
            updater.program.kill()

    with t.case("the corrected build already installed"):
        builds.install(folder, "1.1")
        before = os.stat(os.path.join(folder, GAME_EXE))
        run_to_dialog(t, two_bases, UP_TO_DATE, folder, builds.bytes["1.1"])
        after = os.stat(os.path.join(folder, GAME_EXE))
        t.equal((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns),
                "Korrim.EXE was not written")
        t.screenshot("up to date")

    one_base = builds.updater("one-base", ["1.0"])
    with open(one_base, "rb") as f:
        data = f.read()
    start = data.rfind(b"PYDF")
    packed = int.from_bytes(data[start + 28:start + 32], "little")
    # name, where a bit is flipped in the patch, and the error display's text
    # (None: any damaged-data text; a bit in the last byte of the token stream
    # is caught by the records' CRC-32 or their rules, never the installed file).
    damage = [("target CRC-32", "crc-bit", TARGET_CRC_FIELD, TARGET_CRC_DIFFERS),
              ("records", "record-bit", 24 + 16 + packed - 1, None)]
    for what, name, at, text in damage:
        with t.case(f"a patch damaged in its {what}"):
            builds.install(folder, "1.0")
            updater = Updater.start(t, builds.damaged(name, one_base, at))
            try:
                updater.click(START_BUTTON)
                if text:
                    box = check_error_display(t, text)
                else:
                    box = wait_any_dialog(t)
                    t.check(box.texts[0].startswith("更新データが壊れています"),
                            f"the error display names damaged update data: {box.texts}")
                box.dismiss()
            finally:
                updater.program.kill()
            t.equal(folder_listing(folder), [GAME_EXE], "files in the game folder")
            t.check(installed_bytes(folder) == builds.bytes["1.0"], "Korrim.EXE is the old build, byte for byte")

    with t.case("the installed build cut short from outside while the run reads it"):
        # From outside Wine, as another program would, right after the click:
        # the hold keeps no Linux process out. The run identifies the file as
        # it is when it reads it; whatever it says, it writes no partial
        # build and leaves the cut file as it found it.
        builds.install(folder, "1.0b")
        target = os.path.join(folder, GAME_EXE)
        cut_length = len(builds.bytes["1.0"]) + 100
        updater = Updater.start(t, two_bases)
        try:
            updater.click(START_BUTTON)
            with open(target, "r+b") as f:
                f.truncate(cut_length)
            box = wait_any_dialog(t)
            text = box.texts[0]
            t.note(f"cut short during the run: the run said {text!r}")
            t.check(text in (COMPLETED, DOES_NOT_FIT) or text.startswith(READ_FAILED),
                    f"the run's dialog: {text!r}")
            box.dismiss()
        finally:
            updater.program.kill()
        t.equal(folder_listing(folder), [GAME_EXE], "files in the game folder")
        t.check(installed_bytes(folder) in (builds.bytes["1.0b"][:cut_length], builds.bytes["1.1"]),
                "Korrim.EXE is the cut file as it was, or the whole corrected build")

    # Killed while the patch is applied, at a few moments from the click on:
    # Korrim.EXE is the whole old or the whole new build, and the next run
    # completes (or finds the new build in place). test_crash.py kills the
    # full payload's run at every stage; the patch's run shares its steps.
    for delay in (0.0, 0.015, 0.025, 0.04):
        with t.case(f"killed {delay * 1000:.0f} ms after the click"):
            builds.install(folder, "1.0b")
            updater = Updater.start(t, two_bases)
            try:
                updater.click(START_BUTTON)
                time.sleep(delay)
            finally:
                updater.program.kill()
            data = installed_bytes(folder)
            state = "old" if data == builds.bytes["1.0b"] else "new" if data == builds.bytes["1.1"] else "broken"
            t.note(f"killed {delay * 1000:.0f} ms after the click: Korrim.EXE {state}")
            t.check(state in ("old", "new"), f"Korrim.EXE after the kill is {state}")
            run_to_dialog(t, two_bases, UP_TO_DATE if state == "new" else COMPLETED, folder, builds.bytes["1.1"])

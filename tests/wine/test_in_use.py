"""Other programs that open or start the game while the real SETUP.EXE
updates it: a virus scanner that opens Korrim.EXE the moment the updater
lets go of it, and a player who keeps starting the game. The updater waits a
brief open out; one that lasts, or a game that did start, gets the request to
quit the game, never a bare error, and the build that runs stays whole.

The other program is otherprogram.exe (tests/wine/driver): it waits until
the updater holds Korrim.EXE and then acts the moment the hold allows. Under
Wine the held file cannot be replaced, so the updater lets go of it just
before the rename, for a moment that the other program may or may not catch:
a row that needs the moment is run again until it did.
"""

import json
import os
import subprocess
import time

from demo_game import GAME_EXE, GameBuilds, install_game, record_game_dir, windows_folder
from harness import scenario
from rig import Program, RigError, _wait_for_line
from setup_program import START_BUTTON, MessageBox, Updater
from update_support import (COMPLETED, INFO, PLEASE_QUIT_GAME, TITLE, check_completed, check_info_dialog,
                            folder_listing)

# Runs made at most for a row whose other program must catch the moment
# between the hold and the rename.
ATTEMPTS = 5
GAME_CAPTIONS = {"installed": "Korrim 1.0", "corrected": "Korrim 1.1"}


def launch_other_program(t, *args):
    """otherprogram.exe, once it watches the game (the updater may then
    start), with its standard output kept for `report`."""
    exe = t.paths.other_program_exe
    popen = subprocess.Popen(["wine", exe, *args], env=t.wine.env, cwd=os.path.dirname(exe),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    program = Program(popen, exe)
    t.wine.programs.append(program)
    said = json.loads(_wait_for_line(popen.stdout, time.monotonic() + 60, "otherprogram to start"))
    if not said.get("watching"):
        raise RigError(f"otherprogram said {said}")
    return program


def report(program, limit=60):
    """The other program's JSON line about what it did. Only the line is
    read: a game it started holds the other end of the pipe open."""
    return json.loads(_wait_for_line(program.popen.stdout, time.monotonic() + limit, "otherprogram's report"))


def game_file(folder):
    with open(os.path.join(folder, GAME_EXE), "rb") as f:
        return f.read()


def which_build(t, data):
    builds = GameBuilds(t.paths)
    for which in ("installed", "corrected"):
        if data == builds.bytes_of(which):
            return which
    return f"damaged ({len(data)} bytes)"


# name, how long the scanner keeps Korrim.EXE open (ms), whether the update
# completes once the scanner caught the moment.
SCANNER_TABLE = [
    ("scanner holds the game for 2 s right after the hold ends", 2000, True),
    ("scanner holds the game for 10 s right after the hold ends", 10000, False),
]


@scenario("other programs")
def other_programs(t):
    folder = t.paths.drive_c("Games", "使用中", "ヴェルトレーン")
    game_dir = windows_folder(t.paths, folder)
    unix_game = os.path.join(folder, GAME_EXE)
    old_size = len(GameBuilds(t.paths).bytes_of("installed"))

    for name, hold_ms, completes in SCANNER_TABLE:
        with t.case(name):
            for attempt in range(1, ATTEMPTS + 1):
                install_game(t.paths, folder)
                record_game_dir(t.driver, game_dir)
                updater = Updater.start(t)
                scanner = launch_other_program(t, "open-after-hold", game_dir + GAME_EXE, str(hold_ms))
                try:
                    updater.click(START_BUTTON)
                    said = report(scanner)
                    t.equal(sorted(said), ["size"], "what the scanner says")
                    caught_old = said["size"] == old_size
                    if caught_old and not completes:
                        box = check_info_dialog(t, PLEASE_QUIT_GAME, owner=updater.window)
                        t.screenshot(f"{name} dialog")
                        box.dismiss()
                        t.equal(which_build(t, game_file(folder)), "installed", "Korrim.EXE after the run")
                        t.equal(folder_listing(folder), [GAME_EXE], "files in the game folder")
                    else:
                        check_completed(t, updater, folder, game_dir)
                finally:
                    updater.program.kill()
                    scanner.kill()
                if caught_old:
                    break
                t.note(f"{name}: run {attempt}: the scanner opened the new file, after the rename")
            t.check(caught_old, f"in {ATTEMPTS} runs the scanner never opened the old file between the hold "
                                f"and the rename")

    with t.case("game started over and over during the run"):
        # Whatever moment the game starts in, the player sees the completion
        # or the request to quit, never an error, and the game that runs is
        # the whole build under its name.
        install_game(t.paths, folder)
        record_game_dir(t.driver, game_dir)
        updater = Updater.start(t)
        starter = launch_other_program(t, "start-after-hold", game_dir + GAME_EXE)
        game = None
        try:
            updater.click(START_BUTTON)
            said = report(starter)
            t.equal(sorted(said), ["failed_starts"], "what the starter says")
            t.equal(starter.wait(20), 0, "the starter's exit code")
            # The game's window may come up over the dialog and take the focus.
            box = MessageBox.wait(t.driver, INFO, settle=False)
            text = box.texts[0]
            t.check(text in (COMPLETED, PLEASE_QUIT_GAME), f"the run's dialog says {text!r}")
            t.equal(t.driver.count(TITLE, "#32770"), 0, "error displays")
            t.screenshot("game started during the run")
            installed = which_build(t, game_file(folder))
            t.note(f"the game started after {said['failed_starts']} failed starts; the run said {text}; "
                   f"Korrim.EXE is the {installed} build")
            t.equal(installed, "installed" if text == PLEASE_QUIT_GAME else "corrected", "Korrim.EXE after the run")
            game = t.driver.find(GAME_CAPTIONS[installed], 20, settle=False)
            t.equal([c for c in GAME_CAPTIONS.values() if t.driver.count(c)], [GAME_CAPTIONS[installed]],
                    "the game that runs")
            t.driver.syscommand(game["hwnd"], "close")
            t.check(t.driver.gone(game["hwnd"], 20), "the game closes")
            game = None
            box.dismiss()
            t.equal(folder_listing(folder), [GAME_EXE], "files in the game folder")
        finally:
            updater.program.kill()
            starter.kill()
            if game:
                t.driver.syscommand(game["hwnd"], "close")
                t.driver.gone(game["hwnd"], 20)

"""`make run`: SETUP.EXE on a demo installation of the game in the
project-local Wine prefix.

On the user's $DISPLAY when there is one (the user then clicks
"アップデート開始" and the completion dialog's OK), otherwise headless on a
private virtual display (the demo then clicks them itself). Either way a
screenshot of each step is saved and its path printed, and so is the demo
game's version before and after the update.

Steps, in order (each a function, so more can slot in between):
    install_demo_game  the game folder with a Japanese name, and "GameDir"
    start_updater      SETUP.EXE, its window found
    save_window_shot   the window as PNG under build/run/
    update             the update run, to its completion dialog (PNG too)
    finish             the user dismisses the dialog, or the demo does
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from demo_game import GAME_DIR_VALUE, GAME_FOLDER, game_version, install_game, record_game_dir  # noqa: E402
from rig import Display, Paths, WineSession  # noqa: E402
from setup_program import CAPTION, EXIT_LIMIT, START_BUTTON, START_LIMIT, MessageBox, Updater  # noqa: E402
from update_support import INFO  # noqa: E402

LOCALE = "ja_JP.UTF-8"
DESKTOP = (1024, 768)
# How long a player on their own display may take to click.
PLAYER_LIMIT = 600


def say(text):
    print(f"run: {text}", flush=True)


def demo_display():
    """The user's display when it answers, else a private Xvfb."""
    name = os.environ.get("DISPLAY")
    if name:
        probe = subprocess.run(["xdpyinfo", "-display", name], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            say(f"showing the updater on your display {name}")
            return Display.existing(name)
    say("no display: running headless on a virtual one")
    return Display.start()


def install_demo_game(paths, driver):
    """The demo installation: the game folder and the registry value naming
    it."""
    target = install_game(paths)
    record_game_dir(driver)
    say(f"demo game installed in {paths.drive_c(*GAME_FOLDER)} (GameDir = {GAME_DIR_VALUE})")
    return target


def say_version(wine, game, when):
    say(f"Korrim.EXE {when} the update: version {game_version(wine, game)}")


def start_updater(wine, driver):
    program = wine.launch(wine.paths.setup_exe)
    return Updater(driver, program, driver.find(CAPTION, START_LIMIT))


def save_window_shot(wine, driver, window, name):
    """A PNG of just the window (or box), cut from the desktop as the screen
    shows it."""
    out_dir = os.path.join(wine.paths.build, "run")
    desktop = wine.screenshot(os.path.join(out_dir, f"{name}-desktop.png"))
    left, top, right, bottom = driver.tree(window["hwnd"])["rect"]
    shot = os.path.join(out_dir, f"{name}.png")
    subprocess.run(["convert", desktop, "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage", shot],
                   check=True, timeout=60)
    return shot


def update(display, wine, driver, updater):
    """Clicks "アップデート開始" (or has the user click it) and waits for the
    completion dialog, whose screenshot it saves."""
    if display.headless:
        updater.click(START_BUTTON)
    else:
        say(f"click \"{START_BUTTON}\" to update the demo game")
    box = MessageBox.wait(driver, INFO, START_LIMIT if display.headless else PLAYER_LIMIT)
    say(f"the updater says: {' '.join(box.texts)}")
    shot = save_window_shot(wine, driver, box.window, "completion-dialog")
    say(f"screenshot of the completion dialog: {shot}")
    return box


def finish(display, program, box):
    if display.headless:
        box.dismiss()
        code = program.wait(EXIT_LIMIT)
    else:
        say("click OK to end the demo")
        code = program.popen.wait()
    say(f"SETUP.EXE ended with exit code {code}")
    return code


def main():
    paths = Paths()
    for needed in (paths.setup_exe, paths.driver_exe):
        if not os.path.exists(needed):
            say(f"{needed} is missing: run `make win32`")
            return 1
    with demo_display() as display, WineSession(display, LOCALE, paths) as wine:
        wine.ensure_prefix(log=say)
        driver = wine.desktop(*DESKTOP)
        game = install_demo_game(paths, driver)
        say_version(wine, game, "before")
        updater = start_updater(wine, driver)
        shot = save_window_shot(wine, driver, updater.window, "updater-window")
        say(f"screenshot of the window: {shot}")
        box = update(display, wine, driver, updater)
        code = finish(display, updater.program, box)
        say_version(wine, game, "after")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

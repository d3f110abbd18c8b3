"""The update run of the real SETUP.EXE, as a player starts it with
"アップデート開始": what the player is shown, and what is on disk afterwards.

Each row of the table prepares a game folder and the registry, starts the
updater, clicks the button and follows one of three courses: the completion
dialog, the request to quit the game, or the standard error display. Whatever
the course, Korrim.EXE is afterwards the complete old or the complete new
build, and nothing else is left in the folder.
"""

import os
import resource
import shutil
import signal
import subprocess

from demo_game import GAME_EXE, GameBuilds, game_version, install_game, record_game_dir, reset_folder, windows_folder
from harness import scenario
from rig import Program
from setup_program import EXIT_BUTTON, START_BUTTON, Updater, variants
from unprivileged import FIXED_TARGET, FOREIGN_FOLDER, FULL_DRIVE, FULL_DRIVE_BYTES, fixture
from update_support import (COMPLETED, PLEASE_QUIT_GAME, TEMPORARY, check_completed, check_error_display,
                            check_info_dialog, describe, snapshot, with_cause)

# A drive that is almost full: a small RAM disk mapped into the prefix.
FULL_DRIVE_LETTER = "f:"


class FullDrive:
    """A drive that fills up after FULL_DRIVE_BYTES, mapped to a drive letter
    of the prefix: the RAM disk that root mounted for the test user's run
    (tests/wine/unprivileged.py). Without it (a run started by another user
    than root), the drive is a plain folder and the updater is started with
    a file size limit instead, so that its writes fail the same way once the
    new file reaches that size."""

    def __init__(self, t):
        self.t = t
        self.mount_point = fixture(FULL_DRIVE) or os.path.join(t.paths.build, "wine-update", "full-drive")
        self.link = os.path.join(t.wine.prefix, "dosdevices", FULL_DRIVE_LETTER)
        self.mounted = fixture(FULL_DRIVE) is not None

    def __enter__(self):
        if self.mounted:
            # Emptied: the drive is full only once this case's own file grows.
            for name in os.listdir(self.mount_point):
                path = os.path.join(self.mount_point, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    reset_folder(path)
                    os.rmdir(path)
                else:
                    os.remove(path)
        else:
            os.makedirs(self.mount_point, exist_ok=True)
            self.t.note("no RAM disk for the full-disk case; a file size limit stands in for it")
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(self.mount_point, self.link)
        return self

    def __exit__(self, *exc):
        if os.path.lexists(self.link):
            os.remove(self.link)

    def launch(self, exe):
        """Starts the updater; on the folder stand-in, with writes past
        FULL_DRIVE_BYTES refused (EFBIG, not the fatal signal)."""
        if self.mounted:
            return self.t.wine.launch(exe)

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (FULL_DRIVE_BYTES, FULL_DRIVE_BYTES))
        popen = subprocess.Popen(["wine", exe], env=self.t.wine.env, cwd=os.path.dirname(exe),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, preexec_fn=limit_file_size)
        program = Program(popen, exe)
        self.t.wine.programs.append(program)
        return program


ERROR_ACCESS_DENIED = 5
ERROR_LOCK_VIOLATION = 33


def required_fixture(t, name):
    """A folder that root prepares for the test user's run; a case that
    needs one fails without it."""
    folder = fixture(name)
    t.check(folder is not None, f"{name} is missing: the Wine tests must be started as root, which "
                                f"prepares it and runs them as the test user (tests/wine/unprivileged.py)")
    return folder


def check_stopped(t, updater):
    """Both buttons stay disabled, clicks on them do nothing, and the title-bar
    close still ends the program with exit code 0."""
    t.equal(updater.buttons_enabled(), (False, False), "buttons enabled after the run stopped")
    t.driver.watch_start()
    for caption in (START_BUTTON, EXIT_BUTTON):
        updater.click(caption)
    # Once the window has painted again, the program has handled the clicks.
    t.check(t.driver.redraw(updater.hwnd), "the window repaints after the clicks")
    shown = [w for w in t.driver.watch_stop() if w.get("pid") == updater.window["pid"]]
    t.equal(shown, [], "windows shown after clicking the disabled buttons")
    t.check(updater.program.running(), "the updater is still running after clicking the disabled buttons")
    t.driver.click_close_box(updater.hwnd)
    t.equal(updater.program.wait(20), 0, "exit code after the title-bar close")


# Each row: name, how to prepare it, the course the run takes, and the text
# of its dialog or error display. `prepare` gets the context and the case's
# game folder (Unix path) and returns (GameDir text, SETUP.EXE to run).
def installed(t, folder):
    install_game(t.paths, folder)
    return windows_folder(t.paths, folder), t.paths.setup_exe


def with_leftover(t, folder):
    game_dir, exe = installed(t, folder)
    with open(os.path.join(folder, TEMPORARY), "wb") as f:
        f.write(b"MZ, cut short by a killed run")
    return game_dir, exe


def target_missing(t, folder):
    reset_folder(folder)
    return windows_folder(t.paths, folder), t.paths.setup_exe


def read_only(t, folder):
    game_dir, exe = installed(t, folder)
    os.chmod(os.path.join(folder, GAME_EXE), 0o444)
    return game_dir, exe


def no_trailing_backslash(t, folder):
    game_dir, exe = installed(t, folder)
    return game_dir.rstrip("\\"), exe


def folder_missing(t, folder):
    reset_folder(folder)
    os.rmdir(folder)
    return windows_folder(t.paths, folder), t.paths.setup_exe


def truncated_payload(t, folder):
    game_dir, _ = installed(t, folder)
    return game_dir, variants(t).payload("truncated")


def no_payload(t, folder):
    game_dir, _ = installed(t, folder)
    return game_dir, variants(t).payload("missing")


def damaged_payload(damage):
    def prepare(t, folder):
        game_dir, _ = installed(t, folder)
        return game_dir, variants(t).payload(damage)
    return prepare


# The verification's findings, named by the header field the output contradicts.
CRC_DIFFERS = "更新データが壊れています（オフセット 12）: 展開したデータの CRC-32 がヘッダーと一致しません."
LENGTH_DIFFERS = "更新データが壊れています（オフセット 8）: 展開したサイズがヘッダーと一致しません."
# The check that what is installed is a program, named at the token stream.
NOT_A_PROGRAM = "更新データが壊れています（オフセット 16）: {}、プログラムではありません."


COMPLETES, PLEASE_QUIT, ERROR = "completes", "asks to quit the game", "shows an error"

UPDATE_TABLE = [
    ("success", installed, COMPLETES, COMPLETED),
    ("success over a leftover of a killed run", with_leftover, COMPLETES, COMPLETED),
    ("target missing", target_missing, PLEASE_QUIT, PLEASE_QUIT_GAME),
    ("read-only target", read_only, PLEASE_QUIT, PLEASE_QUIT_GAME),
    ("GameDir without trailing backslash", no_trailing_backslash, PLEASE_QUIT, PLEASE_QUIT_GAME),
    ("folder missing", folder_missing, PLEASE_QUIT, PLEASE_QUIT_GAME),
    ("truncated payload", truncated_payload, ERROR, "ストリームからの読み込みエラー."),
    ("no payload resource", no_payload, ERROR, "EXE リソースが見つかりません."),
    ("payload with a bit flipped in a literal run", damaged_payload("literal-run-bit"), ERROR, CRC_DIFFERS),
    ("payload with a bit flipped in a match distance", damaged_payload("match-distance-bit"), ERROR, CRC_DIFFERS),
    ("payload with a bit flipped in its CRC-32", damaged_payload("crc-bit"), ERROR, CRC_DIFFERS),
    ("payload longer than its header says", damaged_payload("length-disagrees"), ERROR, LENGTH_DIFFERS),
    ("payload that unpacks to nothing", damaged_payload("unpacks-to-nothing"), ERROR,
     NOT_A_PROGRAM.format("展開したデータが空で")),
    ("payload that unpacks to MZ alone", damaged_payload("unpacks-to-mz"), ERROR,
     NOT_A_PROGRAM.format("展開したデータが DOS ヘッダーの 64 バイトより短く")),
    ("payload that unpacks to a DOS stub pointing past its end", damaged_payload("unpacks-to-dos-stub"), ERROR,
     NOT_A_PROGRAM.format("DOS ヘッダーの示す PE ヘッダーが展開したデータの外にあり")),
]


def run_case(t, name, folder, game_dir, exe, course, text, unchanged_folder=None, launch=None):
    """Runs the updater (started by `launch`, if given) on the prepared folder
    and checks the course and the folder afterwards."""
    record_game_dir(t.driver, game_dir)
    parent = os.path.dirname(folder)
    before_folder = snapshot(folder)
    before_parent = sorted(os.listdir(parent))
    updater = Updater.start(t, exe, launch=launch)
    try:
        follow_course(t, updater, name, folder, game_dir, course, text, before_folder, unchanged_folder)
    finally:
        updater.program.kill()
    t.equal(sorted(os.listdir(parent)), before_parent, "files beside the game folder")


def follow_course(t, updater, name, folder, game_dir, course, text, before_folder, unchanged_folder):
    updater.click(START_BUTTON)
    if course == COMPLETES:
        check_completed(t, updater, folder, game_dir, text, screenshot=f"{name} completion dialog")
    else:
        if course == PLEASE_QUIT:
            box = check_info_dialog(t, text, owner=updater.window)
        else:
            box = check_error_display(t, text)
        t.screenshot(f"{name} {course}")
        box.dismiss()
        check_stopped(t, updater)
        after = snapshot(folder)
        t.check(after == (unchanged_folder if unchanged_folder is not None else before_folder),
                f"the game folder is unchanged: {describe(before_folder)} -> {describe(after)}")


@scenario("update run")
def update_run(t):
    base = t.paths.drive_c("Games", "更新テスト")
    for name, prepare, course, text in UPDATE_TABLE:
        with t.case(name):
            folder = os.path.join(base, "ヴェルトレーン")
            reset_folder(base)
            game_dir, exe = prepare(t, folder)
            installed_before = snapshot(folder)
            # A leftover of a killed run may go; the game's own file may not change.
            if installed_before and TEMPORARY in installed_before:
                del installed_before[TEMPORARY]
            run_case(t, name, folder, game_dir, exe, course, text, unchanged_folder=installed_before)

    with t.case("game running"):
        folder = os.path.join(base, "ヴェルトレーン")
        reset_folder(base)
        game_dir, exe = installed(t, folder)
        game = t.wine.launch(os.path.join(folder, GAME_EXE))
        t.driver.find("Korrim 1.0")
        try:
            run_case(t, "game running", folder, game_dir, exe, PLEASE_QUIT, PLEASE_QUIT_GAME)
            t.check(game.running(), "the game is still running")
        finally:
            game.kill()

    with t.case("leftover at the temporary name held by a running program"):
        # Wine refuses to rename over a file that a program has open, with
        # ERROR_ACCESS_DENIED, as Windows does over one in use. The leftover
        # is not the updater's to clear: the run stops, with that cause.
        folder = os.path.join(base, "ヴェルトレーン")
        reset_folder(base)
        game_dir, exe = installed(t, folder)
        leftover = os.path.join(folder, TEMPORARY)
        shutil.copyfile(GameBuilds(t.paths).installed, leftover)
        holder = t.wine.launch(leftover)
        t.driver.find("Korrim 1.0")
        try:
            run_case(t, "leftover held by a running program", folder, game_dir, exe, ERROR,
                     with_cause(t, f"ファイル {game_dir}{TEMPORARY} を作成できません", ERROR_ACCESS_DENIED))
            t.check(holder.running(), "the program holding the leftover is still running")
        finally:
            holder.kill()

    with t.case("game folder the player may not change"):
        # Owned by root, readable by all, as Program Files is for a player.
        folder = required_fixture(t, FOREIGN_FOLDER)
        run_case(t, "game folder the player may not change", folder, windows_folder(t.paths, folder),
                 t.paths.setup_exe, PLEASE_QUIT, PLEASE_QUIT_GAME)

    with t.case("rename over the old file fails"):
        # The old Korrim.EXE is bind-mounted on itself: it may be written, but
        # not replaced by a rename. The error the system gives (EBUSY as
        # Wine maps it) comes with the message.
        folder = required_fixture(t, FIXED_TARGET)
        for name in os.listdir(folder):
            if name != GAME_EXE:
                os.remove(os.path.join(folder, name))
        game_dir = windows_folder(t.paths, folder)
        run_case(t, "rename over the old file fails", folder, game_dir, t.paths.setup_exe, ERROR,
                 with_cause(t, f"ファイル {game_dir}{GAME_EXE} を作成できません", ERROR_LOCK_VIOLATION))

    with t.case("disk full"):
        with FullDrive(t) as drive:
            folder = os.path.join(drive.mount_point, "Veltrane")
            install_game(t.paths, folder)
            game_dir = FULL_DRIVE_LETTER.upper() + "\\Veltrane\\"
            # ERROR_DISK_FULL, as Wine reports both a full drive and the file size limit.
            run_case(t, "disk full", folder, game_dir, t.paths.setup_exe, ERROR,
                     with_cause(t, "ストリームへの書き込みエラー", 112), launch=drive.launch)


# A close that comes in the same burst of input as the start of the run:
# Alt+F4 right behind the click, or right behind Enter on the focused button.
# The run still shows its outcome, and the window closes once the player has
# answered it.
CLOSE_TABLE = [
    ("click and Alt+F4 in one burst", "click", False, COMPLETED),
    ("Enter and Alt+F4 in one burst", "enter", False, COMPLETED),
    ("click and Alt+F4 in one burst, game running", "click", True, PLEASE_QUIT_GAME),
]


@scenario("close with the click")
def close_with_the_click(t):
    folder = t.paths.drive_c("Games", "閉じる", "ヴェルトレーン")
    for name, start, game_running, text in CLOSE_TABLE:
        with t.case(name):
            game_dir, exe = installed(t, folder)
            record_game_dir(t.driver, game_dir)
            game = None
            if game_running:
                game = t.wine.launch(os.path.join(folder, GAME_EXE))
                t.driver.find("Korrim 1.0")
            updater = Updater.start(t)
            try:
                button = updater.button(START_BUTTON)["hwnd"]
                if start == "click":
                    t.driver.click_then_keys(button, "alt+f4")
                else:
                    t.check(t.driver.wait_focus(updater.hwnd, button), "the start button has the focus")
                    t.driver.keys(updater.hwnd, "enter alt+f4")
                box = check_info_dialog(t, text, owner=updater.window)
                t.screenshot(f"{name} dialog")
                box.dismiss()
                t.equal(updater.program.wait(20), 0, "exit code once the dialog is answered")
            finally:
                updater.program.kill()
                if game:
                    game.kill()
            expected = "1.0" if game_running else "1.1"
            t.equal(game_version(t.wine, os.path.join(folder, GAME_EXE)), expected, "the game's version afterwards")
